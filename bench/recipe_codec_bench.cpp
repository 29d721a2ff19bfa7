// Reading a shared Recipe of about 256 KiB (pretty text) against a plain
// nlohmann::ordered_json::parse of the same text, and the canonical digest
// of the record read.
// - NlohmannParse: the baseline;
// - SharedRecipeFromText: the strict text reader into the record;
// - SharedRecipeFromTextAndDigest: the same, then its canonical digest.
// The reader is to stay within 2x of the baseline: compare ratios within one
// run, since the machine's load moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "common/codec_io.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe/recipe_share.hpp"
#include "production_bench_data.hpp"

namespace recipe_codec_bench {

using namespace kiv::orchestrator;
using kiv::bench::bench_fit_object;

// Built once, on the first call, and then handed out by reference, so the three benchmarks read
// identical bytes. Each fetches it before its timing loop, which keeps the costly construction out
// of the measurements.
const std::string& shared_recipe_text() {
  static const std::string text = [] {
    SharedRecipe shared;
    shared.format_version = "0.6";
    ProductionRecipe& r = shared.recipe;
    r.format_version = "0.6";
    r.recipe_id = "recipe-0192f3a4-5b6c-7d8e-9f00-112233445566";
    r.title = "Benchmark avatar with many outfits";
    r.editor_version = "2022.3.22f1";
    r.avatar = {"m0", "Assets/Avatar/Avatar.prefab", "0123456789abcdef0123456789abcdef"};
    // The optional must hold a value before the arrow accesses below, including those in the loop.
    r.adjustments.emplace();
    r.adjustments->sdk_fixes = {"Fix Write Defaults", "Remove missing scripts"};
    r.adjustments->optimizer = true;
    // Size decides the entry count: the whole record is serialized again before each pass, and
    // growth stops at the first text of at least 262144 bytes. That is quadratic work, but it runs
    // once.
    for (int m = 0; kiv::json::to_pretty(shared).size() < 256 * 1024; ++m) {
      // One id ties together the material, outfit, lighting entry, fit and source of a pass; m0 is
      // also the id the avatar uses.
      const std::string id = "m" + std::to_string(m);
      // The fill letter cycles through a to f, so it stays a hex digit: m = 7 gives 64 times b.
      r.materials.push_back({id, "Package " + std::to_string(m) + ".unitypackage", std::string(64, 'a' + m % 6),
                             std::to_string(1000000 + m)});
      // The remainders vary the fields: m = 0 gives MergeArmature, an empty bone and "group",
      // while m = 1 gives AttachToBone, "Head" and an empty group.
      r.outfits.push_back({id, "Assets/Outfit" + std::to_string(m) + "/Outfit.prefab", std::nullopt,
                           m % 2 ? BindingMode::AttachToBone : BindingMode::MergeArmature, m % 2 ? "Head" : "",
                           "Outfit " + std::to_string(m), m % 3 == 0, m % 4 != 0, m % 5 ? "" : "group"});
      r.packages.emplace("com.example.package" + std::to_string(m), "1." + std::to_string(m) + ".0");
      r.adjustments->lighting.push_back({id, "Assets/Outfit" + std::to_string(m) + "/Body.mat", "0.05", "1"});
      RecipeFit fit{id, {}};
      // Neighbouring fits overlap: fit 0 passes 0 to 11, fit 1 passes 1 to 12.
      for (int i = 0; i < 12; ++i) fit.objects.push_back(bench_fit_object(i + m));
      r.adjustments->fits.push_back(std::move(fit));
      shared.sources.emplace(id, RecipeSourceStatement{BoothRecipeSource{std::to_string(1000000 + m), "Shop"}});
    }
    return kiv::json::to_pretty(shared);
  }();
  return text;
}

void NlohmannParse(benchmark::State& state) {
  const std::string& text = shared_recipe_text();
  for (auto _ : state) {
    // The parsed tree is destroyed at the end of each iteration, so its teardown is timed too.
    auto value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse);

void SharedRecipeFromText(benchmark::State& state) {
  const std::string& text = shared_recipe_text();
  for (auto _ : state) {
    auto read = read_shared_recipe_json(text);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  // Counts input text bytes, as the baseline does, so the throughput figures compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SharedRecipeFromText);

void SharedRecipeFromTextAndDigest(benchmark::State& state) {
  const std::string& text = shared_recipe_text();
  for (auto _ : state) {
    auto read = read_shared_recipe_json(text);
    if (!read) state.SkipWithError(read.error().c_str());
    // The extra time over SharedRecipeFromText is the cost of the digest.
    std::string digest = compute_shared_recipe_digest(*read);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SharedRecipeFromTextAndDigest);

}  // namespace recipe_codec_bench
