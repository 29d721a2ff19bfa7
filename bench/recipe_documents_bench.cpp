// "recipe.list" over 1,000 stored recipe documents of the front end, beside
// a loop that reads the same files and parses them with plain nlohmann: the
// method (which also reads each envelope with its record reader, sorts newest
// first, lower-cases titles for the filter and writes the page) should stay
// within 1.5x of it. Each document is a few KiB of assets and relations.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/recipe_routes/recipe_routes.hpp"
#include "bench_support.hpp"

namespace recipe_documents_bench {

namespace fs = std::filesystem;
namespace ph = kiv::provider_host;
using kiv::json::Value;

// Sizes the folder and serves as the expected count in both benchmarks, so changing it here
// changes the fill, the checks and the items-per-second figure together.
constexpr int kDocuments = 1000;

// The result depends on the index alone, and each index gives a different id: 7 gives
// "look-100007" and "Winter Look 7". Every title holds "Look", which the list benchmark relies on
// when it expects its filter to match all documents.
Value bench_document(int i) {
  Value document = Value::object();
  document["recipeId"] = "look-" + std::to_string(100000 + i);
  document["title"] = "Winter Look " + std::to_string(i);
  document["assets"] = Value::array();
  document["instances"] = Value::array();
  document["relations"] = Value::array();
  // The three arrays refer to each other by index: instance-3 names asset-3, and relation-3 names
  // instance-3. Keep the id patterns in step, or the references stop resolving.
  for (int a = 0; a < 12; ++a) {
    const std::string id = "asset-" + std::to_string(a);
    document["assets"].push_back(Value{{"id", id},
                                       {"label", "Material " + std::to_string(a)},
                                       {"sourceRef", Value{{"provider", "booth"},
                                                           {"productId", std::to_string(1000000 + a)},
                                                           {"role", "original"}}}});
    document["instances"].push_back(Value{{"id", "instance-" + std::to_string(a)}, {"assetId", id}});
    document["relations"].push_back(Value{{"id", "relation-" + std::to_string(a)},
                                          {"kind", "attach_to_bone"},
                                          {"assetInstanceId", "instance-" + std::to_string(a)},
                                          {"bone", "Hips"}});
  }
  document["target"] = Value{{"avatarInstanceId", "instance-0"}};
  return document;
}

// Member order matters: root is initialised from folder, so folder has to be declared first.
struct DocumentFolder {
  kiv::bench::TempFolder folder{"kiv-recipe-documents-bench"};
  fs::path root = folder.path();
  std::shared_ptr<ph::PlanService> plans = std::make_shared<ph::PlanService>();
  ph::ProductionRecordsService service;

  DocumentFolder() {
    // The clock is stored in a store that outlives this constructor, so the counter is held by a
    // shared pointer copied into the lambda rather than by a reference to a local.
    auto ticks = std::make_shared<int>(0);
    plans->recipes = std::make_shared<const kiv::orchestrator::StoredRecipeStore>(kiv::orchestrator::StoredRecipeStore{
        root, [ticks] {
          // Adding 10 to a remainder below 50 keeps both fields between 10 and 59, so they need no
          // zero padding. Tick 60 gives minute 11 and second 20.
          const int tick = ++*ticks;
          return "2026-01-01T00:" + std::to_string(10 + tick / 60 % 50) + ":" + std::to_string(10 + tick % 50) +
                 ".000Z";
        }});
    for (int i = 0; i < kDocuments; ++i) {
      const Value document = bench_document(i);
      // A failed save ends the program, because both benchmarks expect the full number of
      // documents.
      if (!kiv::orchestrator::save_stored_recipe_document(*plans->recipes, document["recipeId"].get<std::string>(),
                                                          document, 0)) {
        std::abort();
      }
    }
    service.plans = plans;
  }
};

// Built on the first call and then shared, so the documents are written once. Both benchmarks call
// it before their loops, which keeps the writing out of the timings.
DocumentFolder& folder() {
  static DocumentFolder instance;
  return instance;
}

void BM_RecipeList(benchmark::State& state) {
  auto& f = folder();
  // The capitals make the filter fold case to match "Look". The limit of 200 is below the number
  // of matches, so the total checked in the loop has to count all matches, not just those on the
  // page.
  const Value payload = kiv::json::parse(R"({"params":{"text":"LOOK","limit":200}})").value();
  for (auto _ : state) {
    Value answer = ph::handle_recipe_request(&f.service, nullptr, "recipe.list", payload, "r", "c");
    if (answer["value"]["total"] != kDocuments) state.SkipWithError("wrong total");
    benchmark::DoNotOptimize(answer);
  }
  // Counts documents rather than requests, so both benchmarks report comparable rates.
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_ReadAndParseWithNlohmann(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    std::size_t parsed = 0;
    // Reads every entry directly under the root, so the folder may hold nothing but documents:
    // text that is not JSON makes the parse throw, and an extra object makes the count wrong.
    for (const auto& entry : fs::directory_iterator(f.root)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const nlohmann::json value = nlohmann::json::parse(text.str());
      parsed += value.is_object() ? 1 : 0;
    }
    if (parsed != kDocuments) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

BENCHMARK(BM_RecipeList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndParseWithNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace recipe_documents_bench
