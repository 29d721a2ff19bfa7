// The removal of one warehouse item of 200 files from a library that holds
// 2,000 and one that holds 20,000 other copies (10 empty files per item),
// in one run: the cost of a removed file must not grow with the library.
//
// Each iteration restores the item's 200 files (4 KiB each, untimed), then
// for each library times the removal plan of the item ("library.removalPreview")
// and the removal task's body over the planned files, run by the task
// runtime as "library.removeFiles" runs it. Counters per library size:
// plan and removal milliseconds per removed file; "plan_ratio" and
// "remove_ratio" are the 20,000 figure over the 2,000 figure. The target is
// at most 1.3 for both. The first plan of each library, which lists the
// library whole as the first plan after any change of the library does, is
// timed on its own before the iterations. Benchmarks never run under ctest.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/library_download/download_service.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "common/hash.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/task_id.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

namespace library_removal_bench {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace rm = kiv::acquisition::removal;
namespace orch = kiv::orchestrator;
using SteadyClock = std::chrono::steady_clock;
using library_bench::check;

constexpr int kRemovedFiles = 200;
constexpr int kPerOtherItem = 10;
constexpr std::size_t kRemovedSize = 4096;
constexpr const char* kTarget = "whi-target";

std::string hex_sha(int n) {
  char text[80];
  std::snprintf(text, sizeof text, "sha256:%064x", n);
  return text;
}

class Library {
 public:
  explicit Library(int other_copies) {
    auto* db = library_bench::create_library_database(dir.path() / "library.db");
    library_bench::exec(db, "BEGIN");
    sqlite3_stmt* item = nullptr;
    sqlite3_stmt* artifact = nullptr;
    sqlite3_stmt* copy = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO warehouse_items VALUES (?1,'Item',?1,'imported_material',"
                                 "'2024-02-01T00:00:00Z',NULL)", -1, &item, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,"
                                 "first_seen_at) VALUES (?1,?2,'admitted','t')", -1, &artifact, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO artifact_copies VALUES (?1,?2,?3,?4,?5,'original',?6)", -1, &copy,
                             nullptr), db);
    const auto add_item = [&](const std::string& id) {
      sqlite3_bind_text(item, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(item), db);
      sqlite3_reset(item);
      fs::create_directories(root / id);
    };
    int n = 0;
    const auto add_copy = [&](const std::string& id, const std::string& name, const std::string& sha,
                              std::size_t size) {
      sqlite3_bind_text(artifact, 1, sha.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(artifact, 2, static_cast<sqlite3_int64>(size));
      check(sqlite3_step(artifact), db);
      sqlite3_reset(artifact);
      const std::string copy_id = "cpy-" + std::to_string(100000 + n);
      const std::string stored = (root / id / name).string();
      char created[40];
      std::snprintf(created, sizeof created, "2024-03-01T00:00:00.%06dZ", n++);
      sqlite3_bind_text(copy, 1, copy_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(copy, 2, sha.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(copy, 3, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(copy, 4, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(copy, 5, stored.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(copy, 6, created, -1, SQLITE_TRANSIENT);
      check(sqlite3_step(copy), db);
      sqlite3_reset(copy);
      return stored;
    };
    for (int i = 0; i * kPerOtherItem < other_copies; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "whi-%08d", i);
      add_item(id);
      for (int k = 0; k < kPerOtherItem; ++k) {
        const std::string stored = add_copy(id, "part" + std::to_string(k) + ".unitypackage",
                                            hex_sha(i * kPerOtherItem + k), 0);
        std::ofstream(stored).flush();
      }
    }
    add_item(kTarget);
    kiv::bench::AssetContent content;
    for (int k = 0; k < kRemovedFiles; ++k) {
      std::string bytes(kRemovedSize, '\0');
      content.fill(bytes);
      const std::string stored = add_copy(kTarget, "asset" + std::to_string(k) + ".unitypackage",
                                          kiv::common::sha256_digest_text(bytes), bytes.size());
      removed_.push_back({stored, std::move(bytes)});
    }
    sqlite3_finalize(item);
    sqlite3_finalize(artifact);
    sqlite3_finalize(copy);
    library_bench::exec(db, "COMMIT");
    sqlite3_close(db);
    auto store = kiv::zov_store::open_library_store(dir.path() / "library.db");
    auto tasks = orch::open_task_store(dir.path() / "tasks.db");
    if (!store || !tasks) std::abort();
    auto opened = orch::open_task_runtime_with_store(*tasks, orch::make_system_clock(), orch::make_task_id_source());
    if (!opened) std::abort();
    runtime_ = *opened;
    auto built = dl::open_library_download_service(root, dir.path() / "downloads-staging", *tasks, *store, runtime_);
    if (!built) std::abort();
    service_ = *built;
    drafts_ = std::make_unique<kiv::acquisition::recipe_draft::RecipeDraftStore>(dir.path() / "drafts",
                                                                                orch::make_system_clock());
    stores_.drafts = drafts_.get();
  }

  // Writes the removed item's files back.
  void restore() {
    for (const auto& [path, bytes] : removed_) {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }

  std::vector<rm::PlannedFile> plan() {
    auto planned = rm::plan_library_removal(*service_, {"entry", kTarget}, std::nullopt, stores_);
    if (!planned || planned->files.size() != kRemovedFiles) {
      std::fprintf(stderr, "plan failed: %s\n", planned ? "wrong file count" : planned.error().c_str());
      std::abort();
    }
    return std::move(planned->files);
  }

  // The seconds the task body took; every file must have been removed.
  double remove(std::vector<rm::PlannedFile> files) {
    auto ended = std::make_shared<std::promise<double>>();
    auto done = ended->get_future();
    rm::RemoveFilesTask task{root, std::move(files), service_};
    orch::TaskCommand command;
    command.body = [task, ended](orch::TaskContext& context) mutable {
      const auto start = SteadyClock::now();
      auto outcome = rm::run_remove_files_task(task, context);
      ended->set_value(std::chrono::duration<double>(SteadyClock::now() - start).count());
      return outcome;
    };
    if (!orch::accept_task_command(runtime_, std::move(command))) std::abort();
    const double seconds = done.get();
    for (const auto& [path, bytes] : removed_) {
      if (fs::exists(path)) {
        std::fprintf(stderr, "not removed: %s\n", path.c_str());
        std::abort();
      }
    }
    return seconds;
  }

 private:
  library_bench::TempFolder dir;
  fs::path root = dir.path() / "data";
  std::vector<std::pair<std::string, std::string>> removed_;
  orch::TaskRuntimePtr runtime_;
  std::shared_ptr<dl::LibraryDownloadService> service_;
  std::unique_ptr<kiv::acquisition::recipe_draft::RecipeDraftStore> drafts_;
  rm::ReferenceStores stores_;
};

void BM_RemovalByLibrarySize(benchmark::State& state) {
  static Library small(2000);
  static Library large(20000);
  Library* libraries[] = {&small, &large};
  // The folders were all written a moment ago; a folder changed less than
  // two seconds before is examined again on every removal, as a library
  // being written to would be. Wait until they are as a settled library's.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The first plan after the library changed lists it whole; it is given on
  // its own ("first_plan_ms_*", per removed file), not in the ratios.
  double first_plan[2] = {0, 0};
  for (int l = 0; l < 2; ++l) {
    const auto start = SteadyClock::now();
    libraries[l]->plan();
    first_plan[l] = std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  double plan[2] = {0, 0};
  double removal[2] = {0, 0};
  for (auto _ : state) {
    for (int l = 0; l < 2; ++l) {
      state.PauseTiming();
      libraries[l]->restore();
      state.ResumeTiming();
      const auto start = SteadyClock::now();
      auto files = libraries[l]->plan();
      plan[l] += std::chrono::duration<double>(SteadyClock::now() - start).count();
      removal[l] += libraries[l]->remove(std::move(files));
    }
  }
  const double per_file = 1000.0 / (static_cast<double>(state.iterations()) * kRemovedFiles);
  state.counters["first_plan_ms_2000"] = first_plan[0] * 1000.0 / kRemovedFiles;
  state.counters["first_plan_ms_20000"] = first_plan[1] * 1000.0 / kRemovedFiles;
  state.counters["plan_ms_2000"] = plan[0] * per_file;
  state.counters["plan_ms_20000"] = plan[1] * per_file;
  state.counters["plan_ratio"] = plan[1] / plan[0];
  state.counters["remove_ms_2000"] = removal[0] * per_file;
  state.counters["remove_ms_20000"] = removal[1] * per_file;
  state.counters["remove_ratio"] = removal[1] / removal[0];
}
BENCHMARK(BM_RemovalByLibrarySize)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace library_removal_bench
