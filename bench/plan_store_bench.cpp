// Listing the approved-plan store (2,000 plans of about 8 KB) beside a loop
// that reads and parses the same files with the shared reader: the store's
// listing should cost at most a little more than the bare reads.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "bench_support.hpp"

namespace plan_store_bench {

namespace fs = std::filesystem;

// Fills the folder through the store's own publish call, so both benchmarks read files in the form
// the store writes. "root" depends on "folder" and must stay below it.
struct PlanFolder {
  kiv::bench::TempFolder folder{"kiv-plan-bench"};
  fs::path root = folder.path();
  PlanFolder() {
    kiv::orchestrator::ApprovedPlanStore store(root);
    for (int i = 0; i < 2000; ++i) {
      // The offset keeps the ids at six digits, from "plan-100000" to "plan-101999", so their text
      // order is also their numeric order.
      const std::string id = "plan-" + std::to_string(100000 + i);
      kiv::json::Value plan = kiv::json::Value::object();
      plan["schemaVersion"] = "0.3";
      plan["planId"] = id;
      plan["recipeId"] = "recipe-" + std::to_string(i % 17);
      plan["title"] = "Outfit plan " + std::to_string(i);
      kiv::json::Value jobs = kiv::json::Value::array();
      for (int j = 0; j < 24; ++j) {
        // The hash text stays within the hex letters a to f: job 7 gets 64 times "b".
        jobs.push_back({{"jobId", "job-" + std::to_string(j)},
                        {"kind", "import_package"},
                        {"inputs",
                         {{"resolvedSource",
                           {{"sourceKind", "generated_vpm"},
                            {"artifactSha256", std::string(64, 'a' + (j % 6))},
                            {"warehouseItemId", "item-" + std::to_string(j)},
                            {"fallbackUsed", false}}}}}});
      }
      plan["jobs"] = std::move(jobs);
      plan["status"] = "draft";
      // Computed last, when the other fields are set and "planHash" itself is still absent; a
      // field changed afterwards would not be covered.
      plan["planHash"] = kiv::orchestrator::compute_plan_hash(plan);
      if (!kiv::orchestrator::publish_approved_plan(store, id, plan)) std::abort();
    }
  }
};

// The plans are written on the first call, which both benchmarks make before their loops.
PlanFolder& folder() {
  static PlanFolder instance;
  return instance;
}

void BM_ListApprovedPlans(benchmark::State& state) {
  kiv::orchestrator::ApprovedPlanStore store(folder().root);
  for (auto _ : state) {
    auto listed = kiv::orchestrator::list_approved_plans(store);
    // A listing that fails or drops a plan ends the program, so an incomplete result never yields
    // a figure.
    if (!listed || listed->size() != 2000) std::abort();
    benchmark::DoNotOptimize(listed);
  }
}

void BM_ReadAndParseLoop(benchmark::State& state) {
  std::vector<fs::path> files;
  // The paths are gathered once, outside the timing, so the loop measures reading and parsing
  // without the directory walk.
  for (const auto& entry : fs::directory_iterator(folder().root)) files.push_back(entry.path());
  for (auto _ : state) {
    // The parsed documents are held together until the iteration ends, so freeing them is timed
    // too.
    std::vector<kiv::json::Value> documents;
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      documents.push_back(kiv::json::parse(text.str()).value());
    }
    benchmark::DoNotOptimize(documents);
  }
}

BENCHMARK(BM_ListApprovedPlans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndParseLoop)->Unit(benchmark::kMillisecond);

}  // namespace plan_store_bench
