// Fingerprints of a Unity project over two generated trees of 500 MiB each,
// spread over "Assets", "Packages" and "ProjectSettings" (the argument
// "files"): 2,000 files of 256 KiB, and 20,000 files of 25 KiB (the many
// small files of a real project, where the cost per file shows).
//
// - TreeHashV1: the uncached tree hash, which reads every byte.
// - FingerprintV2Cold/threads: the cached fingerprint with no cache file,
//   which hashes every file and writes the cache, on 1, 2, 4 threads and on
//   the default pool (the processors the process may use, at most 8;
//   argument 0).
// - PlainWalkReadHash: the reference for both on one core, a plain loop
//   written here: walk the scopes with readdir, open each file, read it in
//   64 KiB blocks into one buffer and hash it with OpenSSL's SHA-256, close
//   it. TreeHashV1 and FingerprintV2Cold/threads:1 do this and more per file
//   (links refused, the path order, per-file records and the cache).
// - Sha256InMemory: one OpenSSL SHA-256 per file over the same bytes held in
//   memory, on one core; on 2 and 4 threads it shows how far hashing can
//   scale on the machine as loaded at the time.
// - FingerprintV2Warm/threads: the cached fingerprint of the unchanged tree,
//   which must read metadata only (the run fails if any file content is
//   read): the listing and stamping of the files, on one thread and on the
//   pool, and the cache read and write, which stay on the calling thread.
//   Apart from the cache read, this is the part of a cold run that is not
//   hashing.
//
// Each tree is generated under the system temp folder when first needed and
// removed when the next is made or the program ends. Throughput is reported
// as MB/s (10^6 bytes per second) of file content; "threads" is the number
// of threads the run could use. Another reference is sha256sum over the same
// files, e.g.
//   find <tree> -type f -print0 | xargs -0 sha256sum > /dev/null
// (KIV_BENCH_KEEP_TREE=1 keeps the trees and prints their paths for that.)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generated_tree.hpp"
#include "platform/usable_processors.hpp"
#include "project-manager/projects/tree_fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv::project_manager;

constexpr std::size_t kTreeBytes = 500u << 20;
const std::vector<std::string> kScopes{"Assets", "Packages", "ProjectSettings"};

// The tree of `files` files of 500 MiB in all, made when first asked for;
// one tree is kept at a time.
kiv::bench::GeneratedTree& tree(int files) {
  static std::unique_ptr<kiv::bench::GeneratedTree> generated;
  static int generated_files = 0;
  if (!generated || generated_files != files) {
    generated.reset();
    generated = std::make_unique<kiv::bench::GeneratedTree>("kiv-fingerprint-bench", "", files,
                                                           kTreeBytes / static_cast<std::size_t>(files));
    generated_files = files;
  }
  return *generated;
}

void report(benchmark::State& state, const FingerprintStats& stats) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(stats.bytes_hashed) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(stats.files_listed) / static_cast<double>(state.iterations());
  state.counters["files_read"] =
      static_cast<double>(stats.files_hashed) / static_cast<double>(state.iterations());
}

void BM_TreeHashV1(benchmark::State& state) {
  const auto& t = tree(static_cast<int>(state.range(0)));
  FingerprintStats stats;
  for (auto _ : state) {
    auto hash = hash_project_tree_v1(t.root(), kScopes, &stats);
    if (!hash || !*hash) state.SkipWithError("tree hash failed");
    benchmark::DoNotOptimize(hash);
  }
  report(state, stats);
}


void BM_FingerprintV2Cold(benchmark::State& state) {
  const auto& t = tree(static_cast<int>(state.range(0)));
  FingerprintOptions options;
  options.threads = static_cast<unsigned>(state.range(1));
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
  state.counters["threads"] = options.threads == 0 ? kiv::platform::pool_thread_count(8) : options.threads;
}

// One file's content hashed as the plain loop reads it.
bool plain_hash_file(int folder, const char* name, std::vector<char>& buffer, std::uint64_t& bytes) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool good = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      good = good && n == 0;
      break;
    }
    good = good && EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n)) == 1;
    bytes += static_cast<std::uint64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  good = good && EVP_DigestFinal_ex(context, digest, &length) == 1;
  benchmark::DoNotOptimize(digest);
  EVP_MD_CTX_free(context);
  ::close(fd);
  return good;
}

// Walks one folder with readdir, hashing its files and descending into its
// folders.
bool plain_walk(int folder, std::vector<char>& buffer, std::uint64_t& bytes, std::uint64_t& files) {
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return false;
  }
  bool good = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      const int child = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      good = good && child >= 0 && plain_walk(child, buffer, bytes, files);
    } else if (entry->d_type == DT_REG) {
      good = good && plain_hash_file(::dirfd(listing), entry->d_name, buffer, bytes);
      ++files;
    }
  }
  ::closedir(listing);
  return good;
}

void BM_PlainWalkReadHash(benchmark::State& state) {
  const auto& t = tree(static_cast<int>(state.range(0)));
  std::vector<char> buffer(64 * 1024);
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  for (auto _ : state) {
    for (const std::string& scope : kScopes) {
      const int folder = ::open((t.root() / scope).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0 || !plain_walk(folder, buffer, bytes, files)) state.SkipWithError("plain walk failed");
    }
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(files) / static_cast<double>(state.iterations());
}

// The tree's file contents, loaded into memory once.
const std::vector<std::string>& tree_contents() {
  static const std::vector<std::string> contents = [] {
    std::vector<std::string> loaded;
    for (const auto& entry : fs::recursive_directory_iterator(tree(2000).root())) {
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

void BM_FingerprintV2Warm(benchmark::State& state) {
  const auto& t = tree(static_cast<int>(state.range(0)));
  if (!compute_project_tree_fingerprint_cached(t.root(), kScopes)) {
    state.SkipWithError("priming the cache failed");
    return;
  }
  FingerprintOptions options;
  options.threads = static_cast<unsigned>(state.range(1));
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
// Each tree's runs follow each other, so that it is generated once; the
// plain loop runs right before the runs it is the reference of.
void tree_runs(int files) {
  const std::string shape = "/files:" + std::to_string(files);
  benchmark::RegisterBenchmark(("BM_PlainWalkReadHash" + shape).c_str(), BM_PlainWalkReadHash)
      ->Args({files})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark(("BM_TreeHashV1" + shape).c_str(), BM_TreeHashV1)
      ->Args({files})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  for (int threads : {1, 2, 4, 0}) {
    benchmark::RegisterBenchmark(("BM_FingerprintV2Cold" + shape + "/threads:" + std::to_string(threads)).c_str(),
                                 BM_FingerprintV2Cold)
        ->Args({files, threads})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  }
  if (files == 2000) {
    benchmark::RegisterBenchmark("BM_Sha256InMemory", BM_Sha256InMemory)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Threads(1)->Threads(2)->Threads(4);
  }
  for (int threads : {1, 0}) {
    benchmark::RegisterBenchmark(("BM_FingerprintV2Warm" + shape + "/threads:" + std::to_string(threads)).c_str(),
                                 BM_FingerprintV2Warm)
        ->Args({files, threads})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  tree_runs(2000);
  tree_runs(20000);
  return true;
}();

}  // namespace
