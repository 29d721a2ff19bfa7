// The run store on 4 MiB line documents (prefab candidates with long object
// path lists): saving one line (encode, pending file, flushes, rename),
// reading it back (bounded read, strict decode, binding checks) and listing
// 30 such lines, next to plain nlohmann::ordered_json dump(2) and parse of
// the same value (no files). The store is to reach at least half the plain
// speed: SaveRun / NlohmannDump2, ReadRun / NlohmannParse and
// ListThirtyRuns / NlohmannParseThirty at 0.5x or better. SaveRun's wall
// time also holds the disk's answer to the two flushes (the document, then
// the folder after the rename) that make a save survive a crash; its CPU
// time is the store's own cost. Compare within one run; the machine's load
// moves every figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"

namespace run_store_bench {

using namespace kiv::orchestrator;
using kiv::json::Value;

constexpr std::size_t kTargetBytes = 4 * 1024 * 1024;

// A temporary data folder for the whole program, removed at exit.
struct BenchFolder {
  BenchFolder() {
    ProductionServiceParts parts;
    parts.data_folder = root / "yox-production";
    parts.clock = make_system_clock();
    auto opened = open_production_service(std::move(parts));
    if (!opened) std::abort();
    service = std::move(opened).value();
  }
  kiv::bench::TempFolder folder{"kiv-run-store-bench"};
  std::filesystem::path root = folder.path();
  std::shared_ptr<ProductionService> service;
};

BenchFolder& folder() {
  static BenchFolder f;
  return f;
}

ProductionRun bench_line(const std::string& run_id) {
  ProductionRun line;
  line.schema_version = "0.1";
  line.created_at = "2026-03-01T10:00:00.000Z";
  line.run_id = run_id;
  line.phase = "succeeded";
  line.editor = {"C:\\Program Files\\Unity\\Hub\\Editor\\2022.3.22f1\\Editor\\Unity.exe", "2022.3.22f1"};
  line.project_root = (folder().service->projects_folder() / run_id).string();
  line.result = Value::parse(R"({"facts":{"avatarName":"Mika","observedSelection":null}})");
  for (int p = 0; encode_run_document(line).size() < kTargetBytes; ++p) {
    PrefabCandidate candidate;
    candidate.source_id = "source-" + std::to_string(p % 8);
    candidate.path = "Assets/Outfit" + std::to_string(p) + "/Outfit.prefab";
    candidate.name = "Outfit " + std::to_string(p);
    candidate.humanoid_bones = {"Hips", "Spine", "Chest", "Neck", "Head"};
    std::vector<std::string> paths;
    for (int i = 0; i < 1500; ++i) {
      paths.push_back("Armature/Hips/Spine/Bone_" + std::to_string(i / 10) + "/Leaf#" + std::to_string(i));
    }
    candidate.object_paths = std::move(paths);
    line.prefabs.push_back(std::move(candidate));
  }
  return line;
}

const ProductionRun& the_line() {
  static const ProductionRun line = bench_line("n3-bench-0");
  return line;
}

const std::string& the_text() {
  static const std::string text = encode_run_document(the_line());
  return text;
}

void SaveRun(benchmark::State& state) {
  const ProductionRun& line = the_line();
  for (auto _ : state) {
    auto saved = save_production_run(*folder().service, line);
    if (!saved) state.SkipWithError("save failed");
  }
  state.SetLabel(std::to_string(the_text().size()) + " bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * the_text().size()));
}
BENCHMARK(SaveRun)->Unit(benchmark::kMillisecond);

void NlohmannDump2(benchmark::State& state) {
  const Value value = nlohmann::ordered_json::parse(the_text());
  for (auto _ : state) {
    std::string out = value.dump(2);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * the_text().size()));
}
BENCHMARK(NlohmannDump2)->Unit(benchmark::kMillisecond);

void ReadRun(benchmark::State& state) {
  if (!save_production_run(*folder().service, the_line())) std::abort();
  for (auto _ : state) {
    auto line = read_production_run(*folder().service, the_line().run_id);
    if (!line) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * the_text().size()));
}
BENCHMARK(ReadRun)->Unit(benchmark::kMillisecond);

void NlohmannParse(benchmark::State& state) {
  const std::string& text = the_text();
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

void ListThirtyRuns(benchmark::State& state) {
  for (int i = 0; i < 30; ++i) {
    ProductionRun line = the_line();
    line.run_id = "n3-bench-" + std::to_string(i);
    line.project_root = (folder().service->projects_folder() / line.run_id).string();
    if (!save_production_run(*folder().service, line)) std::abort();
  }
  for (auto _ : state) {
    auto lines = list_recent_production_runs(*folder().service);
    if (!lines || lines->size() != 30) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 30 * the_text().size()));
}
BENCHMARK(ListThirtyRuns)->Unit(benchmark::kMillisecond);

void NlohmannParseThirty(benchmark::State& state) {
  const std::string& text = the_text();
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) {
      auto value = nlohmann::ordered_json::parse(text);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 30 * text.size()));
}
BENCHMARK(NlohmannParseThirty)->Unit(benchmark::kMillisecond);

}  // namespace run_store_bench
