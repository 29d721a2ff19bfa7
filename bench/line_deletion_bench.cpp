// Deleting a production line whose generated work project holds 20,000
// files of 10,488 incompressible bytes (200 MiB) under "Assets", "Packages"
// and "ProjectSettings", with its release record, record files, stills and
// line file, against "/bin/rm -rf" of an identical copy of the project. The
// target is the line deletion at most 1.3x the time of rm -rf.
//
// Both deletions are bound by the disk (this machine's file system discards
// freed blocks online), and other work on the machine moves their times a
// lot, so each iteration measures both on fresh copies made and synced
// outside the timed part, in alternating order (the copy deleted first is
// made first): the benchmark's time is the line deletion's, "rm_ms" the
// mean rm -rf time and "ratio" the quotient of the two sums. Everything
// lives in one temporary folder that is removed when the program ends.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "generated_tree.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/lines/line_deletion.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "support/fake_work_project_host.hpp"

extern char** environ;

namespace line_deletion_bench {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;

constexpr int kFiles = 20000;
constexpr std::size_t kFileSize = 10488;  // 20,000 x 10,488 bytes = 200 MiB
constexpr const char* kRun = "n3-bench";

struct BenchData {
  kiv::bench::GeneratedTree tree{"kiv-line-deletion-bench", "source", kFiles, kFileSize};
  std::shared_ptr<ProductionService> service;

  BenchData() {
    ProductionServiceParts parts;
    parts.data_folder = tree.base() / "yox-production";
    parts.clock = make_system_clock();
    parts.adapter = std::make_shared<kiv::test::FakeWorkProjectHost>();
    auto opened = open_production_service(std::move(parts));
    if (!opened) std::abort();
    service = std::move(opened).value();
  }

  // A fresh copy of the generated project at `target`, flushed to disk.
  void copy_project(const fs::path& target) const {
    fs::create_directories(target.parent_path());
    fs::copy(tree.root(), target, fs::copy_options::recursive);
    ::sync();
  }

  // The line with its project, release record, records and stills.
  void store_line() const {
    ProductionRun line;
    line.schema_version = "0.1";
    line.created_at = "2026-03-01T10:00:00.000Z";
    line.run_id = kRun;
    line.phase = "succeeded";
    line.project_root = (service->projects_folder() / kRun).string();
    if (!save_production_run(*service, line)) std::abort();
    const std::string bytes(4096, 'x');
    const fs::path data = service->data_folder();
    kiv::bench::GeneratedTree::write_file(data / "releases" / (std::string(kRun) + ".json"), bytes.data(), 2);
    for (const std::string name : {"-0123456789abcdef.json", "-optimizer-7.json", "-fedcba9876543210.json"}) {
      kiv::bench::GeneratedTree::write_file(data / "records" / (kRun + name), bytes.data(), bytes.size());
    }
    for (int i = 0; i < 6; ++i) {
      kiv::bench::GeneratedTree::write_file(data / "stills" / kRun / ("_.kiv_previews_v" + std::to_string(i) + ".png"),
                                            bytes.data(), bytes.size());
    }
    copy_project(line.project_root);
  }
};

BenchData& bench_data() {
  static BenchData data;
  return data;
}

// The seconds `run` takes.
template <class Run>
double timed_seconds(Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool run_rm_dash_rf(const fs::path& target) {
  std::vector<std::string> args = {"/bin/rm", "-rf", target.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 && ::waitpid(pid, &status, 0) == pid &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DeleteLineAgainstRmDashRf(benchmark::State& state) {
  BenchData& data = bench_data();
  const fs::path rm_target = data.tree.base() / "rm-copy" / "project";
  double delete_seconds = 0;
  double rm_seconds = 0;
  bool rm_first = false;
  for (auto _ : state) {
    // What is deleted first was copied first, so neither side always meets
    // the older copy.
    if (rm_first) data.copy_project(rm_target);
    data.store_line();
    if (!rm_first) data.copy_project(rm_target);
    bool deleted = false;
    bool removed = false;
    const auto delete_line = [&] { deleted = static_cast<bool>(delete_production_line(*data.service, kRun)); };
    const auto rm_copy = [&] { removed = run_rm_dash_rf(rm_target); };
    double this_rm = 0;
    double this_delete = 0;
    if (rm_first) this_rm = timed_seconds(rm_copy);
    this_delete = timed_seconds(delete_line);
    if (!rm_first) this_rm = timed_seconds(rm_copy);
    rm_first = !rm_first;
    if (!deleted || !removed) {
      state.SkipWithError(!deleted ? "the deletion failed" : "rm -rf failed");
      break;
    }
    state.SetIterationTime(this_delete);
    delete_seconds += this_delete;
    rm_seconds += this_rm;
  }
  state.counters["files"] = kFiles;
  state.counters["rm_ms"] = rm_seconds * 1000.0 / static_cast<double>(state.iterations());
  state.counters["ratio"] = rm_seconds > 0 ? delete_seconds / rm_seconds : 0;
}
BENCHMARK(BM_DeleteLineAgainstRmDashRf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace line_deletion_bench
