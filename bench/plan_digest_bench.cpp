// The plan digest of a line of about 4 MiB of digest input (64 prefab
// candidates with long object paths, eight prepared sources, a Recipe
// linkage and eight fits), against nlohmann `dump` plus OpenSSL SHA-256 of
// the same input value:
// - NlohmannDumpSha256 / PlanDigest: the digest, record conversion
//   included, is to keep at least 0.8x the throughput of the baseline.
// Compare ratios within one run, since the machine's load moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <array>
#include <string>

#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "production_bench_data.hpp"

namespace plan_digest_bench {

using namespace kiv::orchestrator;
using kiv::bench::bench_fit_object;
using kiv::json::Value;

const ProductionRun& bench_line() {
  // Built once, on the first call. Both benchmarks reach it before their loops, so the
  // construction is not timed.
  static const ProductionRun run = [] {
    ProductionRun line;
    line.schema_version = "0.1";
    line.created_at = "2026-03-01T10:00:00.000Z";
    line.revision = 42;
    line.run_id = "n3-0192f3a4-5b6c-7d8e-9f00-112233445566";
    line.phase = "ready";
    line.editor = {"C:\\Program Files\\Unity\\Hub\\Editor\\2022.3.22f1\\Editor\\Unity.exe", "2022.3.22f1"};
    // Reads run_id, so it must come after the assignment above.
    line.project_root = "C:\\Users\\user\\AppData\\Local\\kiv\\yox-production\\projects\\" + line.run_id;
    for (int s = 0; s < 8; ++s) {
      const std::string id = "source-" + std::to_string(s);
      line.sources.push_back({id, SourceRole::Outfit, "Outfit " + std::to_string(s) + ".unitypackage",
                              "Outfit " + std::to_string(s), "sha256:" + std::string(64, 'a'),
                              {"Assets/Outfit" + std::to_string(s) + "/Outfit.prefab"}});
      line.package_pins.emplace("com.example.package" + std::to_string(s), "1.0." + std::to_string(s));
      line.recipe_source_hashes.emplace(id, "sha256:" + std::string(64, 'b'));
      // Material "m3" maps to "source-3" in this map and in the next one, so both refer only to
      // sources listed above.
      line.material_choices.emplace("m" + std::to_string(s), id);
      line.recipe_material_sources.emplace("m" + std::to_string(s), id);
    }
    for (int p = 0; p < 64; ++p) {
      PrefabCandidate candidate;
      // The 64 prefabs are dealt out evenly, eight to a source: prefab 13 belongs to "source-5",
      // although its path says "Outfit13".
      candidate.source_id = "source-" + std::to_string(p % 8);
      candidate.path = "Assets/Outfit" + std::to_string(p) + "/Outfit.prefab";
      candidate.name = "Outfit " + std::to_string(p);
      candidate.humanoid_bones = {"Hips", "Spine", "Chest", "Neck", "Head"};
      std::vector<std::string> paths;
      // These paths make up nearly all of the input. 64 prefabs with 838 paths are 53,632 strings
      // of up to 75 characters, which with quotes and commas comes to about 4 MiB. Changing either
      // count changes the size that the benchmark stands for.
      for (int i = 0; i < 838; ++i) {
        // Ten leaves share a bone: i = 837 gives "Bone_83/Leaf#837". The leaf number alone keeps
        // the paths of one prefab distinct.
        paths.push_back("Armature/Hips/Spine/Chest/UpperChest/Shoulder_L/UpperArm_L/Bone_" + std::to_string(i / 10) +
                        "/Leaf#" + std::to_string(i));
      }
      candidate.object_paths = std::move(paths);
      line.prefabs.push_back(std::move(candidate));
    }
    line.project_fingerprint = "kiv-project-tree-v2:" + std::string(64, 'c');
    line.unity_fingerprint = "sha256:" + std::string(64, 'd');
    line.recipe_id = "recipe-0192f3a4";
    // A single material adjustment with its first field unset; the two lists after it stay empty.
    line.recipe_adjustments = RecipeAdjustments{{{std::nullopt, "Assets/Outfit0/Body.mat", "0.05", "1"}}, {}, {}, false};
    return line;
  }();
  return run;
}

const AssemblySelection& bench_selection() {
  static const AssemblySelection selection = [] {
    AssemblySelection s{"Assets/Outfit0/Outfit.prefab", {}};
    // Starts at 1 because the prefab of source 0 is already the selection's first field, which
    // leaves seven outfits.
    for (int o = 1; o < 8; ++o) {
      s.outfits.push_back({"source-" + std::to_string(o), "Assets/Outfit" + std::to_string(o) + "/Outfit.prefab",
                           BindingMode::MergeArmature, "", "Outfit " + std::to_string(o), true, true, ""});
    }
    return s;
  }();
  return selection;
}

const std::vector<AppliedFit>& bench_fits() {
  static const std::vector<AppliedFit> fits = [] {
    std::vector<AppliedFit> out;
    // Covers the same sources 1 to 7 as the selection, so each fit has an outfit with its source
    // id.
    for (int s = 1; s < 8; ++s) {
      AppliedFit fit{"source-" + std::to_string(s), "fit-" + std::to_string(s), "Loose", {}};
      // The index is shifted by the source number: source 1 uses 1 to 40 and source 2 uses 2 to
      // 41. The lists overlap but no two are equal.
      for (int i = 0; i < 40; ++i) fit.objects.push_back(bench_fit_object(i + s));
      out.push_back(std::move(fit));
    }
    return out;
  }();
  return fits;
}

// The input value is built before the loop, so the baseline pays only for dump and hash, whereas
// PlanDigest also pays for the record conversion.
void NlohmannDumpSha256(benchmark::State& state) {
  const Value input = plan_digest_input(bench_line(), bench_selection(), bench_fits());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = input.dump();
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    benchmark::DoNotOptimize(digest);
    // The text has the same length in each iteration, so keeping the last one is enough for the
    // label and the rate.
    bytes = text.size();
  }
  state.SetLabel(std::to_string(bytes) + " bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(NlohmannDumpSha256)->Unit(benchmark::kMillisecond);

void PlanDigest(benchmark::State& state) {
  // Takes the length of the baseline's text as its byte count, so the ratio of the two throughputs
  // is purely a ratio of times. This call also builds the shared records before timing starts.
  const std::size_t bytes = plan_digest_input(bench_line(), bench_selection(), bench_fits()).dump().size();
  for (auto _ : state) {
    // Starts from the records each time, so the conversion is part of the measured cost.
    std::string digest = compute_plan_digest(bench_line(), bench_selection(), bench_fits());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(PlanDigest)->Unit(benchmark::kMillisecond);

}  // namespace plan_digest_bench
