// Listing 1,000 saved Recipes beside a loop that reads the same files and
// parses them with plain nlohmann: the list (which also reads, checks and
// validates every Recipe for its summary) should stay within 1.5x of it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "bench_support.hpp"

namespace recipe_store_bench {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;

// The recipe has to pass validate_production_recipe, since the folder's constructor aborts on the
// first one that does not.
ProductionRecipe bench_recipe(int i) {
  ProductionRecipe r;
  r.format_version = "0.5";
  r.recipe_id = "recipe-" + std::to_string(100000 + i);
  r.title = "Winter look " + std::to_string(i);
  r.editor_version = "2022.3.22f1";
  for (int m = 0; m < 12; ++m) {
    // Picks one hex digit per material and repeats it 64 times, so the digests differ: material 10
    // gets 64 times "a". The digit string has exactly twelve characters, so raising the loop bound
    // means extending it too.
    r.materials.push_back({"material-" + std::to_string(m), "Package " + std::to_string(m) + ".unitypackage",
                           std::string(64, "0123456789ab"[m]), std::to_string(1000000 + m)});
  }
  // The avatar takes material-0 and the outfits start at material-1, so each of the twelve
  // materials is used once.
  r.avatar = {"material-0", "Assets/Mika/Mika.prefab", std::string(32, 'f')};
  for (int o = 1; o < 12; ++o) {
    r.outfits.push_back({"material-" + std::to_string(o), "Assets/Outfit" + std::to_string(o) + "/Outfit.prefab",
                         std::nullopt, BindingMode::MergeArmature, "", "Outfit " + std::to_string(o), o == 1, true,
                         "tops"});
  }
  r.packages = {{"com.vrchat.avatars", "3.7.0"}, {"osmire.dev.modular-avatar", "1.10.0"}};
  return r;
}

struct RecipeFolder {
  kiv::bench::TempFolder folder{"kiv-recipe-bench"};
  fs::path root = folder.path();
  RecipeFolder() {
    int minute = 0;
    // The clock may capture the local counter by reference because the store using it is local as
    // well. Its minutes run from 10 to 59 and then start over: the 51st call gives minute 10
    // again.
    StoredRecipeStore store =
        saved_recipe_store(root, [&minute] { return "2026-01-01T00:" + std::to_string(10 + minute++ % 50) + ":00.000Z"; });
    for (int i = 0; i < 1000; ++i) {
      const ProductionRecipe recipe = bench_recipe(i);
      // Checked before saving so that a bad recipe shows its validation error here, instead of
      // surfacing later as an unexplained wrong listing.
      if (auto valid = validate_production_recipe(recipe); !valid) {
        std::fprintf(stderr, "%s\n", kiv::json::to_compact(valid.error()).c_str());
        std::abort();
      }
      if (!save_stored_recipe_document(store, recipe.recipe_id, kiv::json::to_value(recipe), 0)) std::abort();
    }
  }
};

// Both benchmarks share this one folder, which is filled on the first call.
RecipeFolder& folder() {
  static RecipeFolder instance;
  return instance;
}

void BM_ListSavedRecipes(benchmark::State& state) {
  // The folder is made before the timing starts.
  const fs::path& root = folder().root;
  for (auto _ : state) {
    auto listed = list_saved_recipes(root);
    // The order of the tests matters: the result is checked before it is dereferenced, and the
    // size before front() is used. The avatar name is sampled on the first entry only, as a sign
    // that the summaries were filled in.
    if (!listed || listed->size() != 1000 || !listed->front().avatar_name) {
      state.SkipWithError("the listing is not the 1,000 usable Recipes");
      // SkipWithError does not end a range-based benchmark loop by itself, so the loop is left
      // explicitly.
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
}

void BM_PlainNlohmannParse(benchmark::State& state) {
  std::vector<fs::path> files;
  // The paths are collected before the loop, so the reference pays for reading and parsing but not
  // for walking the directory.
  for (const auto& entry : fs::directory_iterator(folder().root / kSavedRecipesFolder)) files.push_back(entry.path());
  for (auto _ : state) {
    // All parsed documents stay alive until the iteration ends, so the time includes holding and
    // freeing the whole set.
    std::vector<nlohmann::json> documents;
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      documents.push_back(nlohmann::json::parse(text.str()));
    }
    benchmark::DoNotOptimize(documents);
  }
}

BENCHMARK(BM_ListSavedRecipes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainNlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace recipe_store_bench
