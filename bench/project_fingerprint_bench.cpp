// Fingerprints of a Unity project: a generated tree of 2,000 files, 500 MiB
// in all, spread over "Assets", "Packages" and "ProjectSettings".
//
// - TreeHashV1: the uncached tree hash, which reads every byte.
// - FingerprintV2Cold: the cached fingerprint with no cache file, which
//   hashes every file and writes the cache.
// - FingerprintV2Warm: the cached fingerprint of the unchanged tree, which
//   must read metadata only (the run fails if any file content is read).
//
// The tree is generated under the system temp folder when the program
// starts and removed when it ends. Throughput is reported as MB/s (10^6
// bytes per second) of file content. The reference for the cold runs is
// sha256sum over the same files, e.g.
//   find <tree> -type f -print0 | xargs -0 sha256sum > /dev/null
// (KIV_BENCH_KEEP_TREE=1 keeps the tree and prints its path for that.)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generated_tree.hpp"
#include "project-manager/projects/tree_fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv::project_manager;

constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 256 * 1024;  // 2,000 x 256 KiB = 500 MiB
const std::vector<std::string> kScopes{"Assets", "Packages", "ProjectSettings"};

kiv::bench::GeneratedTree& tree() {
  static kiv::bench::GeneratedTree generated("kiv-fingerprint-bench", "", kFiles, kFileSize);
  return generated;
}

void report(benchmark::State& state, const FingerprintStats& stats) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(stats.bytes_hashed) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(stats.files_listed) / static_cast<double>(state.iterations());
  state.counters["files_read"] =
      static_cast<double>(stats.files_hashed) / static_cast<double>(state.iterations());
}

void BM_TreeHashV1(benchmark::State& state) {
  const auto& t = tree();
  FingerprintStats stats;
  for (auto _ : state) {
    auto hash = hash_project_tree_v1(t.root(), kScopes, &stats);
    if (!hash || !*hash) state.SkipWithError("tree hash failed");
    benchmark::DoNotOptimize(hash);
  }
  report(state, stats);
}
BENCHMARK(BM_TreeHashV1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FingerprintV2Cold(benchmark::State& state) {
  const auto& t = tree();
  FingerprintStats stats;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(fingerprint_cache_path(t.root()));
    state.ResumeTiming();
    auto fingerprint = compute_project_tree_fingerprint_cached(t.root(), kScopes, &stats);
    if (!fingerprint || !*fingerprint) state.SkipWithError("fingerprint failed");
    benchmark::DoNotOptimize(fingerprint);
  }
  report(state, stats);
}
BENCHMARK(BM_FingerprintV2Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FingerprintV2Warm(benchmark::State& state) {
  const auto& t = tree();
  if (!compute_project_tree_fingerprint_cached(t.root(), kScopes)) {
    state.SkipWithError("priming the cache failed");
    return;
  }
  FingerprintStats stats;
  for (auto _ : state) {
    auto fingerprint = compute_project_tree_fingerprint_cached(t.root(), kScopes, &stats);
    if (!fingerprint || !*fingerprint) state.SkipWithError("fingerprint failed");
    benchmark::DoNotOptimize(fingerprint);
  }
  if (stats.files_hashed != 0) state.SkipWithError("a warm run read file content");
  report(state, stats);
  state.counters["tree_MB/s"] = benchmark::Counter(
      static_cast<double>(t.total_bytes()) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FingerprintV2Warm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
