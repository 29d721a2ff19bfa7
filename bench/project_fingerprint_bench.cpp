// Fingerprints of a Unity project: a generated tree of 2,000 files, 500 MiB
// in all, spread over "Assets", "Packages" and "ProjectSettings".
//
// - TreeHashV1: the uncached tree hash, which reads every byte.
// - FingerprintV2Cold/threads: the cached fingerprint with no cache file,
//   which hashes every file and writes the cache, on 1, 2, 4 threads and on
//   the default pool (the hardware threads, at most 8; argument 0).
// - Sha256InMemory: the reference for the cold runs, one OpenSSL SHA-256 per
//   file over the same bytes held in memory, on one core; on 2 and 4 threads
//   it shows how far hashing can scale on the machine as loaded at the time.
// - FingerprintV2Warm/threads: the cached fingerprint of the unchanged tree,
//   which must read metadata only (the run fails if any file content is
//   read): the listing and stamping of the files, on one thread and on the
//   pool, and the cache read and write, which stay on the calling thread.
//   Apart from the cache read, this is the part of a cold run that is not
//   hashing.
//
// The tree is generated under the system temp folder when the program
// starts and removed when it ends. Throughput is reported as MB/s (10^6
// bytes per second) of file content; "threads" is the number of threads the
// run could use. Another reference is sha256sum over the same files, e.g.
//   find <tree> -type f -print0 | xargs -0 sha256sum > /dev/null
// (KIV_BENCH_KEEP_TREE=1 keeps the tree and prints its path for that.)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>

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
  FingerprintOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  FingerprintStats stats;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(fingerprint_cache_path(t.root()));
    state.ResumeTiming();
    auto fingerprint = compute_project_tree_fingerprint_cached(t.root(), kScopes, &stats, options);
    if (!fingerprint || !*fingerprint) state.SkipWithError("fingerprint failed");
    benchmark::DoNotOptimize(fingerprint);
  }
  report(state, stats);
  const unsigned pool = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  state.counters["threads"] = options.threads == 0 ? pool : options.threads;
}
BENCHMARK(BM_FingerprintV2Cold)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The tree's file contents, loaded into memory once.
const std::vector<std::string>& tree_contents() {
  static const std::vector<std::string> contents = [] {
    std::vector<std::string> loaded;
    for (const auto& entry : fs::recursive_directory_iterator(tree().root())) {
      if (!entry.is_regular_file() || entry.path().parent_path().filename() == ".kiv") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      loaded.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return loaded;
  }();
  return contents;
}

// One OpenSSL SHA-256 per file over the tree's bytes, loaded into memory
// first: what one core can hash with no file system in the way. With
// several threads, each hashes its share of the files (every n-th) in one
// iteration: the most a pool of that size can reach on this machine as it
// is loaded at the time, to read the pool's figures against. Compare MB/s
// (the bytes of all threads over the wall time): with threads, the Time
// column is the wall time divided by the number of threads.
void BM_Sha256InMemory(benchmark::State& state) {
  const std::vector<std::string>& contents = tree_contents();
  const auto share = static_cast<std::size_t>(state.thread_index());
  const auto step = static_cast<std::size_t>(state.threads());
  std::uint64_t bytes = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    for (std::size_t i = share; i < contents.size(); i += step) {
      const std::string& content = contents[i];
      if (EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        state.SkipWithError("SHA-256 failed");
      }
      benchmark::DoNotOptimize(digest);
      bytes += content.size();
    }
  }
  // Summed over the threads.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["files"] = benchmark::Counter(static_cast<double>(contents.size()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Sha256InMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Threads(1)->Threads(2)->Threads(4);

void BM_FingerprintV2Warm(benchmark::State& state) {
  const auto& t = tree();
  if (!compute_project_tree_fingerprint_cached(t.root(), kScopes)) {
    state.SkipWithError("priming the cache failed");
    return;
  }
  FingerprintOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  FingerprintStats stats;
  for (auto _ : state) {
    auto fingerprint = compute_project_tree_fingerprint_cached(t.root(), kScopes, &stats, options);
    if (!fingerprint || !*fingerprint) state.SkipWithError("fingerprint failed");
    benchmark::DoNotOptimize(fingerprint);
  }
  if (stats.files_hashed != 0) state.SkipWithError("a warm run read file content");
  report(state, stats);
  state.counters["tree_MB/s"] = benchmark::Counter(
      static_cast<double>(t.total_bytes()) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FingerprintV2Warm)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
