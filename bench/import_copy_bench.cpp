// The copy of an import by copy: a generated Unity project of 500 MiB
// (1,600 files of 320 KiB under "Assets", "Packages" and "ProjectSettings",
// plus a small "Library" and "Temp" the copy leaves out) copied with
// copy_project_tree into a fresh target folder per iteration.
//
// Throughput is reported as MB/s (10^6 bytes per second) of file content
// copied. The reference, BM_CpDashR, runs "/bin/cp -r" on the same tree
// onto the same disk (it also copies the few excluded files, 400 KiB; its
// rate counts the copied project's bytes only). Run both with
// --benchmark_repetitions to see the spread on a busy machine. The target is removed and the disk synced between iterations outside the
// timed part; the source stays in the page cache, as it does for cp. The
// timed part ends when the last file is written, not when it reaches the
// disk, again as for cp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "generated_tree.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "project-manager/projects/import_copy.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv::project_manager;

constexpr int kFiles = 1600;
constexpr std::size_t kFileSize = 320 * 1024;  // 1,600 x 320 KiB = 500 MiB

// The project, plus a small "Library" and "Assets/Temp" that the copy leaves out.
struct BenchProject {
  kiv::bench::GeneratedTree tree{"kiv-import-bench", "Avatar", kFiles, kFileSize};

  BenchProject() {
    const std::string small(4096, 'x');
    for (int i = 0; i < 50; ++i) {
      kiv::bench::GeneratedTree::write_file(tree.root() / "Library" / ("cache" + std::to_string(i)), small.data(),
                                            small.size());
      kiv::bench::GeneratedTree::write_file(tree.root() / "Assets" / "Temp" / ("t" + std::to_string(i)),
                                            small.data(), small.size());
    }
    ::sync();  // the generated files' write-back must not fall into the timed copies
  }
};

BenchProject& project() {
  static BenchProject generated;
  return generated;
}

void BM_CopyProjectTree(benchmark::State& state) {
  const auto& p = project().tree;
  const fs::path target = p.base() / "Copy";
  std::uint64_t copied = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    ::sync();
    state.ResumeTiming();
    std::vector<std::string> names;
    auto bytes = copy_project_tree(p.root(), target, names);
    if (!bytes) {
      state.SkipWithError(bytes.error().to_string().c_str());
      break;
    }
    if (*bytes != p.total_bytes()) state.SkipWithError("the copy carried another size than the tree");
    copied += *bytes;
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(copied) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyProjectTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The reference: "/bin/cp -r" of the same tree under the same conditions.
void BM_CpDashR(benchmark::State& state) {
  const auto& p = project().tree;
  const fs::path target = p.base() / "cp-copy";
  kiv::orchestrator::SystemProcessRunner runner;
  std::uint64_t copied = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    ::sync();
    auto options = kiv::orchestrator::new_child_process_options();
    options.program = "/bin/cp";
    options.arguments = {"-r", p.root().string(), target.string()};
    options.run_time_limit = std::chrono::minutes(10);
    state.ResumeTiming();
    auto run = runner.run_process(options);
    if (!run || run->exit_code != 0) {
      state.SkipWithError("cp -r failed");
      break;
    }
    copied += p.total_bytes();
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(copied) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpDashR)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
