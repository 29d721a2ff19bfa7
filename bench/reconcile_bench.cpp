// Source reconciliation of 1,000 source copies totalling 4 GiB, against
// `sha256sum` reading the same 1,000 files in one run. Each copy duplicates
// a managed download (recorded in the library database only); its file is
// pseudo-random bytes generated once in a temp folder (about 4 GiB free is
// needed there; TMPDIR chooses it). Both sides read from the page cache
// after the first pass.
//
// BM_ReconcileSources times one whole reconciliation task (candidates, the
// stamps, the hashing, the re-checks, the journal of 1,001 progress events)
// and, in the same iteration, one sha256sum run; "ratio" is reconciliation
// time / tool time. The target is at most 1.2. Benchmarks never run under
// ctest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_download/source_reconcile.hpp"
#include "common/hash.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/task_id.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

extern char** environ;

namespace reconcile_bench {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace orch = kiv::orchestrator;
using SteadyClock = std::chrono::steady_clock;

constexpr int kCopies = 1000;
constexpr std::uint64_t kTotalBytes = 4ull << 30;
constexpr std::uint64_t kCopyBytes = kTotalBytes / kCopies;

void run_sha256sum(const std::vector<std::string>& files) {
  std::vector<char*> argv;
  std::string program = "sha256sum";
  argv.push_back(program.data());
  for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// Writes one copy's bytes and answers its digest text.
std::string generate_copy(const fs::path& path, int index) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(static_cast<std::uint64_t>(index) + 1);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  kiv::common::Sha256Hasher hasher;
  for (std::uint64_t written = 0; written < kCopyBytes;) {
    for (auto& word : block) word = random();
    const std::uint64_t n = std::min<std::uint64_t>(kCopyBytes - written, 1 << 20);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    hasher.update(std::string_view(reinterpret_cast<const char*>(block.data()), n));
    written += n;
  }
  return kiv::common::digest_text(hasher.finish());
}

struct Library {
  Library() {
    auto* raw = library_bench::create_library_database(dir.path() / "library.db");
    library_bench::exec(raw, "BEGIN");
    for (int i = 0; i < kCopies; ++i) {
      const std::string n = std::to_string(i);
      const fs::path file = root / ("whs-" + n) / "pack.zip";
      const std::string digest = generate_copy(file, i);
      files.push_back(file.string());
      library_bench::exec(
          raw, "INSERT INTO local_artifacts VALUES ('" + digest + "'," + std::to_string(kCopyBytes) +
                   ",'pack.zip','inspected',NULL,'t',NULL,NULL);"
                   "INSERT INTO warehouse_items VALUES ('whm-" + n + "','m','whm-" + n + "','downloaded_material','t',NULL);"
                   "INSERT INTO artifact_copies VALUES ('cpy-m-" + n + "','" + digest + "','whm-" + n + "','pack.zip','" +
                   (root / ("whm-" + n) / "pack.zip").string() + "','original','t');"
                   "INSERT INTO managed_library_files VALUES (" + std::to_string(i + 1) + ",'cpy-m-" + n +
                   "','dl-" + n + "','t');"
                   "INSERT INTO warehouse_items VALUES ('whs-" + n + "','s','whs-" + n + "','imported_material','t',NULL);"
                   "INSERT INTO artifact_copies VALUES ('cpy-s-" + n + "','" + digest + "','whs-" + n + "','pack.zip','" +
                   file.string() + "','original','t" + n + "');");
    }
    library_bench::exec(raw, "COMMIT");
    sqlite3_close(raw);
    auto store = kiv::zov_store::open_library_store(dir.path() / "library.db");
    auto tasks = orch::open_task_store(dir.path() / "tasks.db");
    if (!store || !tasks) std::abort();
    auto runtime = orch::open_task_runtime_with_store(*tasks, orch::make_system_clock(), orch::make_task_id_source());
    if (!runtime) std::abort();
    events = orch::subscribe_task_events(**runtime);
    auto built = dl::open_library_download_service(root, dir.path() / "downloads-staging", *tasks, *store, *runtime);
    if (!built) std::abort();
    service = *built;
  }

  // One reconciliation under a new key, to its end.
  void reconcile() {
    auto started = dl::handle_reconcile_sources(*service, "sync:bench-" + std::to_string(++runs));
    if (!started || !*started) std::abort();
    orch::TaskEvent event;
    while (events.recv(event) == kiv::common::RecvStatus::Message) {
      if (event.task_id != **started || event.kind != orch::TaskEventKind::Completed) continue;
      if (event.state != orch::TaskState::Succeeded) {
        std::fprintf(stderr, "reconciliation ended %d\n", static_cast<int>(event.state));
        std::abort();
      }
      return;
    }
    std::abort();
  }

  library_bench::TempFolder dir;
  fs::path root = dir.path() / "data";
  std::vector<std::string> files;
  kiv::common::Receiver<orch::TaskEvent> events;
  std::shared_ptr<dl::LibraryDownloadService> service;
  int runs = 0;
};

void BM_ReconcileSources(benchmark::State& state) {
  static Library library;
  run_sha256sum(library.files);  // warm the page cache
  double reconcile = 0, tools = 0;
  for (auto _ : state) {
    auto start = SteadyClock::now();
    library.reconcile();
    reconcile += std::chrono::duration<double>(SteadyClock::now() - start).count();
    start = SteadyClock::now();
    run_sha256sum(library.files);
    tools += std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  state.counters["reconcile_s"] = reconcile / static_cast<double>(state.iterations());
  state.counters["sha256sum_s"] = tools / static_cast<double>(state.iterations());
  state.counters["ratio"] = tools > 0 ? reconcile / tools : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}
BENCHMARK(BM_ReconcileSources)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace reconcile_bench
