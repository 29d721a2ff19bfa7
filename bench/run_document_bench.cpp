// Reading and writing a production line document of about 7 MB (64 prefab
// candidates with 1,500 object paths each, 50 revisions with texture
// settings and fits) against nlohmann::ordered_json on the same text:
// - NlohmannParse / RunDocumentDecode: the reader is to stay within 3x;
// - NlohmannDump2 / RunDocumentEncode: the writer within 4x.
// Compare ratios within one run, since the machine's load moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "production_bench_data.hpp"

namespace run_document_bench {

using namespace kiv::orchestrator;
using kiv::bench::bench_fit_object;
using kiv::json::Value;

// Builds one large production line, encodes it once, and times decoding and encoding of that text
// beside the JSON library's own parse and dump. The line and its text are function-local statics:
// bench_text() encodes bench_line(), which is built on first use, and later calls share the same
// const objects. The benchmarks first touch them outside their timing loops, so building them
// isn't measured.
ProductionRevision bench_revision(int r) {
  ProductionRevision revision;
  revision.id = "rev-17400000000000000" + std::to_string(r);
  // The cast checks nothing, so the remainder keeps the value within 0 to 10: revision 49 gets 49
  // % 11 = 5.
  revision.before = static_cast<ProductionStepKind>(r % 11);
  revision.taken_at = "2026-03-01T10:05:00.000Z";
  Value textures = Value::object();
  for (int t = 0; t < 16; ++t) {
    Value platforms = Value::object();
    platforms["pc"] = Value::parse(R"({"width":2048,"height":2048,"format":"BC7","maxSize":2048,"mipmaps":true})");
    platforms["android"] =
        Value::parse(R"({"width":2048,"height":2048,"format":"ASTC_6x6","maxSize":1024,"mipmaps":true})");
    textures["Assets/Outfit" + std::to_string(t) + "/Textures/Body_MainTex.png"] = std::move(platforms);
  }
  revision.state.texture_memory = std::move(textures);
  // The ids source-0 to source-7 are the ones the prefab candidates in bench_line() refer to;
  // within a revision the same id ties a choice, its source and its fit together.
  for (int s = 0; s < 8; ++s) {
    const std::string id = "source-" + std::to_string(s);
    revision.state.choices.push_back({id, SourceRole::Outfit});
    revision.state.sources.push_back({id, SourceRole::Outfit, "Outfit " + std::to_string(s), std::string(64, 'a')});
    revision.state.lighting.push_back({"Assets/Outfit" + std::to_string(s) + "/Body.mat", "0.05", "1"});
    AppliedFit fit{id, "fit-" + std::to_string(s), "Loose", {}};
    // Starting at s makes neighbouring fits overlap without taking the same set: fit 0 takes
    // objects 0 to 9, fit 7 takes 7 to 16.
    for (int i = 0; i < 10; ++i) fit.objects.push_back(bench_fit_object(i + s));
    revision.state.fits.push_back(std::move(fit));
  }
  revision.state.sdk_fixes = {"Fix Write Defaults"};
  revision.state.package_versions = {{"com.vrchat.avatars", "3.7.0"}, {"nadena.dev.modular-avatar", "1.10.0"}};
  revision.summary.avatar = "Mika";
  revision.summary.sources = {"Mika", "Coat"};
  // Set by hand to the number of lighting entries pushed above, so it has to change with that
  // loop.
  revision.summary.lighting_materials = 8;
  return revision;
}

const ProductionRun& bench_line() {
  static const ProductionRun run = [] {
    ProductionRun line;
    line.schema_version = "0.1";
    line.created_at = "2026-03-01T10:00:00.000Z";
    line.run_id = "n3-0192f3a4-5b6c-7d8e-9f00-112233445566";
    line.phase = "succeeded";
    line.editor = {"C:\\Program Files\\Unity\\Hub\\Editor\\2022.3.22f1\\Editor\\Unity.exe", "2022.3.22f1"};
    line.project_root = "C:\\Users\\user\\AppData\\Local\\kiv\\yox-production\\projects\\" + line.run_id;
    for (int p = 0; p < 64; ++p) {
      PrefabCandidate candidate;
      candidate.source_id = "source-" + std::to_string(p % 8);
      candidate.path = "Assets/Outfit" + std::to_string(p) + "/Outfit.prefab";
      candidate.name = "Outfit " + std::to_string(p);
      candidate.humanoid_bones = {"Hips", "Spine", "Chest", "Neck", "Head"};
      std::vector<std::string> paths;
      paths.reserve(1500);
      for (int i = 0; i < 1500; ++i) {
        // Integer division puts ten leaves under each bone, so i = 1234 gives Bone_123/Leaf#1234;
        // the leaf number keeps a candidate's 1,500 paths distinct.
        paths.push_back("Armature/Hips/Spine/Bone_" + std::to_string(i / 10) + "/Leaf#" + std::to_string(i));
      }
      candidate.object_paths = std::move(paths);
      line.prefabs.push_back(std::move(candidate));
    }
    for (int r = 0; r < 50; ++r) line.revisions.push_back(bench_revision(r));
    line.result = Value::parse(R"({"facts":{"avatarName":"Mika","observedSelection":null}})");
    return line;
  }();
  return run;
}

// The text comes from the encoder under test, so a change in its output also changes the input and
// byte counts of the parse benchmarks.
const std::string& bench_text() {
  static const std::string text = encode_run_document(bench_line());
  return text;
}

void NlohmannParse(benchmark::State& state) {
  const std::string& text = bench_text();
  // The parsed tree is freed at the end of each pass, inside the timed loop, so its teardown
  // counts along with the parse.
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

void RunDocumentDecode(benchmark::State& state) {
  const std::string& text = bench_text();
  for (auto _ : state) {
    auto run = decode_run_document(text);
    if (!run) state.SkipWithError(run.error().c_str());
    benchmark::DoNotOptimize(run);
  }
  state.SetLabel(std::to_string(text.size()) + " bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RunDocumentDecode)->Unit(benchmark::kMillisecond);

void NlohmannDump2(benchmark::State& state) {
  const Value value = nlohmann::ordered_json::parse(bench_text());
  for (auto _ : state) {
    std::string out = value.dump(2);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_text().size()));
}
BENCHMARK(NlohmannDump2)->Unit(benchmark::kMillisecond);

// Starts from the typed line, whereas NlohmannDump2 gets a tree parsed before its loop, so any
// work to get from the struct to JSON is part of this time.
void RunDocumentEncode(benchmark::State& state) {
  const ProductionRun& run = bench_line();
  for (auto _ : state) {
    std::string out = encode_run_document(run);
    benchmark::DoNotOptimize(out);
  }
  // If this benchmark runs alone, bench_text() is first built here, after the timing has stopped.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_text().size()));
}
BENCHMARK(RunDocumentEncode)->Unit(benchmark::kMillisecond);

}  // namespace run_document_bench
