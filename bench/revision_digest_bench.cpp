// Recording a revision of a large line and binding a restore to it: a line
// with 2048 applied fit objects (16 fits of 128), 512 lighting entries and
// a full history of 50 revisions, against nlohmann `dump` plus OpenSSL
// SHA-256 of the same state value:
// - NlohmannDumpSha256 / CaptureAndRestoreDigest: recording the revision
//   (state, summary, id, trimming the history) and computing its restore
//   digest (state digest included) is to stay within 1.5x of the baseline
//   (measured about 1.35x of CPU time on the development machine).
// Compare ratios within one run, since the machine's load moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <string>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/revisions/line_revisions.hpp"
#include "production_bench_data.hpp"

namespace revision_digest_bench {

using namespace kiv::orchestrator;
using kiv::bench::bench_fit_object;
using kiv::json::Value;

ProductionRun revision_bench_line() {
  ProductionRun line;
  line.schema_version = "0.1";
  line.revision = 42;
  line.run_id = "n3-0192f3a4-5b6c-7d8e-9f00-112233445566";
  line.phase = "succeeded";
  line.project_root = "C:\\Users\\user\\AppData\\Local\\kiv\\yox-production\\projects\\" + line.run_id;
  line.project_fingerprint = "kiv-project-tree-v2:" + std::string(64, 'c');
  AssemblySelection selection{"Assets/Avatar/Avatar.prefab", {}};
  for (int s = 0; s < 16; ++s) {
    const std::string id = "source-" + std::to_string(s);
    line.choices.push_back({id, s == 0 ? SourceRole::Avatar : SourceRole::Outfit});
    line.sources.push_back({id, s == 0 ? SourceRole::Avatar : SourceRole::Outfit,
                            "Outfit " + std::to_string(s) + ".unitypackage", "Outfit " + std::to_string(s),
                            "sha256:" + std::string(64, 'a'),
                            {"Assets/Outfit" + std::to_string(s) + "/Outfit.prefab"}});
    if (s > 0) {
      selection.outfits.push_back({id, "Assets/Outfit" + std::to_string(s) + "/Outfit.prefab",
                                   BindingMode::MergeArmature, "", "Outfit " + std::to_string(s), true, true, ""});
    }
    AppliedFit fit{id, "fit-" + std::to_string(s), "Loose", {}};
    for (int i = 0; i < 128; ++i) {
      fit.objects.push_back(bench_fit_object(s * 128 + i, "Armature/Hips/Spine/Chest/UpperChest"));
    }
    line.applied_fits.push_back(std::move(fit));
  }
  line.selection = std::move(selection);
  line.sdk_fixes_applied = {"VRCSDK.Fix.Layers", "VRCSDK.Fix.Collision"};
  line.result = Value::object();
  line.result["packageVersions"] = {{"com.vrchat.avatars", "3.7.0"}, {"jp.lilxyzw.liltoon", "1.8.5"}};
  return line;
}

RevisionCaptureInputs revision_bench_inputs() {
  RevisionCaptureInputs inputs;
  inputs.now = SystemTime(std::chrono::milliseconds(1'700'000'000'123));
  inputs.texture_memory = Value(nullptr);
  for (int m = 0; m < 512; ++m) {
    inputs.lighting.push_back({"Assets/Outfit" + std::to_string(m % 16) + "/Materials/Part_" + std::to_string(m) +
                                   ".mat",
                               "0.05", "1"});
  }
  return inputs;
}

// The line with its history full: 50 revisions of the same state.
ProductionRun revision_bench_full_line(RevisionCaptureInputs& inputs) {
  ProductionRun line = revision_bench_line();
  for (std::size_t i = 0; i < kMaxLineRevisions; ++i) {
    inputs.now += std::chrono::nanoseconds(1);
    record_line_revision(line, ProductionStepKind::Lighting, false, inputs);
  }
  return line;
}

void NlohmannDumpSha256(benchmark::State& state) {
  RevisionCaptureInputs inputs = revision_bench_inputs();
  const ProductionRun line = revision_bench_full_line(inputs);
  const Value input = kiv::json::to_value(line.revisions.front().state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = input.dump();
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    benchmark::DoNotOptimize(digest);
    bytes = text.size();
  }
  state.SetLabel(std::to_string(bytes) + " bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(NlohmannDumpSha256)->Unit(benchmark::kMillisecond);

void CaptureAndRestoreDigest(benchmark::State& state) {
  RevisionCaptureInputs inputs = revision_bench_inputs();
  ProductionRun line = revision_bench_full_line(inputs);
  const std::string fingerprint = line.project_fingerprint;
  const std::size_t bytes = kiv::json::to_value(line.revisions.front().state).dump().size();
  for (auto _ : state) {
    inputs.now += std::chrono::nanoseconds(1);  // a fresh id each time, as a real clock gives
    CapturedRevision captured = record_line_revision(line, ProductionStepKind::Lighting, false, inputs);
    auto digest = compute_revision_restore_digest(line, line.revisions.front(), fingerprint);
    benchmark::DoNotOptimize(captured);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(CaptureAndRestoreDigest)->Unit(benchmark::kMillisecond);

}  // namespace revision_digest_bench
