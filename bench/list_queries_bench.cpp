// "plan.list" over 10,000 stored plans (a title search, so every title is
// lower-cased, then a page of 50) beside a loop that only reads and parses
// the same files with the shared reader. The query lists, parses, sorts and
// filters every document on each call; it should cost at most 1.3 times the
// bare reads.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "provider-host/plan_routes/list_queries.hpp"
#include "bench_support.hpp"

namespace list_queries_bench {

namespace fs = std::filesystem;
constexpr int kPlans = 10'000;

struct PlanFolder {
  kiv::bench::TempFolder folder{"kiv-list-bench"};
  fs::path root = folder.path();
  PlanFolder() {
    kiv::orchestrator::ApprovedPlanStore store(root);
    for (int i = 0; i < kPlans; ++i) {
      // Written in an order other than the ids' so that the sort has work.
      const int n = (i * 7919) % kPlans;
      const std::string id = "plan-" + std::to_string(100000 + n);
      kiv::json::Value plan = kiv::json::Value::object();
      plan["schemaVersion"] = "0.3";
      plan["planId"] = id;
      plan["recipeId"] = "recipe-" + std::to_string(n % 17);
      plan["title"] = (n % 3 == 0 ? "Blue Outfit " : "Winter Coat ") + std::to_string(n);
      kiv::json::Value jobs = kiv::json::Value::array();
      for (int j = 0; j < 6; ++j) {
        jobs.push_back({{"jobId", "job-" + std::to_string(j)},
                        {"kind", "import_package"},
                        {"inputs",
                         {{"resolvedSource",
                           {{"sourceKind", "generated_vpm"},
                            {"artifactSha256", std::string(64, 'a' + (j % 6))},
                            {"warehouseItemId", "item-" + std::to_string(j)}}}}}});
      }
      plan["jobs"] = std::move(jobs);
      plan["status"] = "draft";
      plan["planHash"] = kiv::orchestrator::compute_plan_hash(plan);
      if (!kiv::orchestrator::publish_approved_plan(store, id, plan)) std::abort();
      if (n % 2 == 0 && !kiv::orchestrator::approve_plan(store, id)) std::abort();
    }
  }
};

PlanFolder& folder() {
  static PlanFolder instance;
  return instance;
}

void BM_PlanListTitleSearch(benchmark::State& state) {
  const kiv::orchestrator::ApprovedPlanStore store(folder().root);
  const kiv::json::Value request = kiv::json::parse(R"({"params":{"text":"BLUE","limit":50}})").value();
  for (auto _ : state) {
    kiv::json::Value answer = kiv::provider_host::list_plan_summaries(store, request, "r", "c");
    if (answer["ok"] != true || answer["value"]["entries"].size() != 50) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}

void BM_ReadAndParseLoop(benchmark::State& state) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder().root)) files.push_back(entry.path());
  if (files.size() != kPlans) std::abort();
  for (auto _ : state) {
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

BENCHMARK(BM_PlanListTitleSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndParseLoop)->Unit(benchmark::kMillisecond);

}  // namespace list_queries_bench
