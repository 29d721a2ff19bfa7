// The outfit removal's two costs that grow with the inventory, for an
// inventory of 8192 objects: the review digest (record conversion
// included) plus the check that the ids Unity reports deleted are exactly
// the inventory's, in another order; against nlohmann `dump` plus OpenSSL
// SHA-256 of the same inventory's JSON value.
// - ReferenceDumpSha256 / ReviewDigestAndAppliedSet: at most 2x the time.
// Compare ratios within one run, since the machine's load moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "orchestrator/yox_production/outfit_removal/outfit_removal.hpp"
#include "orchestrator/yox_production/outfit_removal_fixtures.hpp"

namespace outfit_removal_bench {

using namespace kiv::orchestrator;

constexpr const char* kAvatarId = "GlobalObjectId_V1-2-0f3a-100-0";

const OutfitRemoval& bench_inventory() {
  static const OutfitRemoval removal = outfit_removal_fixtures::inventory("s4", kAvatarId, 8192);
  return removal;
}

const ProductionRun& bench_line() {
  static const ProductionRun line = [] {
    ProductionRun run;
    run.run_id = "n3-0192f3a4-5b6c-7d8e-9f00-112233445566";
    run.revision = 42;
    run.project_fingerprint = "kiv-project-tree-v2:" + std::string(64, 'c');
    run.unity_fingerprint = "unity-" + std::string(64, 'd');
    OutfitSelection coat{"s2", "Assets/Coat/Coat.prefab", BindingMode::MergeArmature, "", "Coat", true, true, ""};
    OutfitSelection hat{"s4", "Assets/Hat/Hat.prefab", BindingMode::MergeArmature, "", "Hat", true, true, ""};
    run.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {coat, hat}};
    return run;
  }();
  return line;
}

const std::vector<std::string>& reported_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> reversed = outfit_removal_fixtures::object_ids(bench_inventory());
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
  }();
  return ids;
}

void ReferenceDumpSha256(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(kiv::json::write_compact(kiv::json::to_value(bench_inventory())));
  for (auto _ : state) {
    const std::string text = value.dump();
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(ReferenceDumpSha256)->Unit(benchmark::kMicrosecond);

void ReviewDigestAndAppliedSet(benchmark::State& state) {
  for (auto _ : state) {
    std::string digest = compute_outfit_removal_digest(bench_line(), bench_inventory());
    const bool same = deleted_ids_match_inventory(bench_inventory(), reported_ids());
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(same);
    if (!same) state.SkipWithError("the reported set differs");
  }
}
BENCHMARK(ReviewDigestAndAppliedSet)->Unit(benchmark::kMicrosecond);

}  // namespace outfit_removal_bench
