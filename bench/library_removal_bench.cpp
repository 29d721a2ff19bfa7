// The removal of one warehouse item of 200 files from a library that holds
// 2,000 and one that holds 20,000 other copies (10 empty files per item),
// in one run: the cost of a removed file must not grow with the library,
// also while the library is written to.
//
// Each iteration restores the item's 200 files (4 KiB each, untimed), then
// for each library times the removal plan of the item ("library.removalPreview")
// and the removal task's body over the planned files, run by the task
// runtime as "library.removeFiles" runs it, four times: with nothing else
// writing to the library; while another thread commits through the same
// store, as the provider's import, downloads and catalog do, an unrelated
// row (a download's event) every 20 ms ("_unrelated") or a copy of another
// entry every 20 ms ("_copies"); and while another connection (another
// process, a tool) commits an unrelated row every 20 ms ("_foreign"), which
// the store cannot tell from a change of the copies, so the removal lists
// the library whole after each such commit. Counters per library size and
// writer: plan and removal milliseconds per removed file; "plan_ratio" and
// "remove_ratio" are the 20,000 figure over the 2,000 figure (target for the
// store's own writers: at most 1.3), "remove_slowdown_*" a removal's time
// over the same removal's with nothing else writing (target: at most 1.5).
// "write_lock_max_ms_*" is the longest the removal held the library's write
// lock beside the other connection (its own measure of every write
// transaction); "foreign_commit_max_ms_*" and "foreign_commit_mean_ms_*"
// give how long the other connection's commits took while the removal ran: its last check
// of each file runs in a write transaction that such a commit waits for;
// "foreign_commit_failed_*" how many of them were refused, and
// "foreign_kept_*" how many files the removal kept because the other
// connection committed between each listing and the last check (the
// listing is read again outside the write lock, a bounded number of times).
// BM_WriteLockBesideForeignWriter does the same beside 100,000 and
// 1,000,000 copies.
// The first plan of each library, which lists the library whole, is timed
// on its own before the iterations, and so is the first plan after 200
// copies of other entries were committed through the store.
// BM_KeptListingMemory gives the heap the kept listing holds at 100,000
// copies, and the size of the change log when it holds all it keeps.
// Benchmarks never run under ctest.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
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
#include "zov-store/library_copy_scan.hpp"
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
      ++other_items_;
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

  const fs::path& data_root() const { return root; }
  fs::path database() const { return dir.path() / "library.db"; }
  int other_items() const { return other_items_; }
  dl::LibraryDownloadService& service() { return *service_; }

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

  struct Removed {
    double seconds = 0;
    int kept = 0;  // planned files still there (only where `keep_allowed`)
  };
  // The seconds the task body took; every file must have been removed,
  // unless `keep_allowed` (another program kept the library changing).
  Removed remove(std::vector<rm::PlannedFile> files, bool keep_allowed = false) {
    std::vector<std::string> planned;
    for (const auto& file : files) planned.push_back(file.stored_path);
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
    Removed out;
    out.seconds = done.get();
    for (const std::string& path : planned) {
      if (!fs::exists(path)) continue;
      if (!keep_allowed) {
        std::fprintf(stderr, "not removed: %s\n", path.c_str());
        std::abort();
      }
      ++out.kept;
    }
    return out;
  }

 private:
  library_bench::TempFolder dir;
  fs::path root = dir.path() / "data";
  std::vector<std::pair<std::string, std::string>> removed_;
  int other_items_ = 0;
  orch::TaskRuntimePtr runtime_;
  std::shared_ptr<dl::LibraryDownloadService> service_;
  std::unique_ptr<kiv::acquisition::recipe_draft::RecipeDraftStore> drafts_;
  rm::ReferenceStores stores_;
};

// A writer that commits one row every 20 ms while it lives: a download's
// event, or a copy (with its content) of one of the other entries, under a
// name no removed file has; through the library's store (on a thread of
// its own, as the provider's services write), or by another connection.
class Writer {
 public:
  enum class Rows { Unrelated, Copies };
  enum class Through { Store, AnotherConnection };

  Writer(Library& library, Rows rows, Through through,
         std::chrono::milliseconds interval = std::chrono::milliseconds(20))
      : library_(library), rows_(rows), through_(through), interval_(interval) {
    if (through_ == Through::AnotherConnection) {
      db_ = library_bench::open_raw(library.database());
      // Its commits then time only the wait for the library's write lock and
      // its own write: the checkpoint SQLite would otherwise run inside
      // every thousandth of them is that program's own cost.
      library_bench::exec(db_, "PRAGMA wal_autocheckpoint=0");
    }
    thread_ = std::thread([this] { run(); });
  }
  // Commits `count` rows through the store one after another, then stops.
  Writer(Library& library, Rows rows, int count) : library_(library), rows_(rows), through_(Through::Store) {
    for (int i = 0; i < count; ++i) commit(serial().fetch_add(1));
    stop_ = true;
  }
  ~Writer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (db_ != nullptr) sqlite3_close(db_);
  }

  // How long the commits of another connection took, the longest and all
  // of them together, and how many there were: what the removal's last
  // checks, run in a write transaction, make another program wait.
  struct Waits {
    double longest = 0;
    double total = 0;
    int commits = 0;
    int failed = 0;  // commits refused (busy after the 5 s timeout)
  };
  Waits waits() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return waits_;
  }

 private:
  void run() {
    auto next = SteadyClock::now();
    while (!stop_) {
      next += interval_;
      std::this_thread::sleep_until(next);
      commit(serial().fetch_add(1));
    }
  }

  void commit(int n) {
    namespace zs = kiv::zov_store;
    zs::ZovStore& store = *library_.service().library_store;
    if (rows_ == Rows::Unrelated) {
      char sql[512];
      std::snprintf(sql, sizeof sql,
                    "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,occurred_at) "
                    "VALUES ('dl-bench',%d,'progress','https://booth.pm/x',1,'2024-05-01T00:00:00Z')",
                    n + 1);
      if (through_ == Through::AnotherConnection) {
        const auto start = SteadyClock::now();
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        const double took = std::chrono::duration<double>(SteadyClock::now() - start).count();
        waits_.longest = std::max(waits_.longest, took);
        waits_.total += took;
        ++waits_.commits;
        if (rc != SQLITE_OK) ++waits_.failed;
      } else if (!store.lock()->execute(sql)) {
        std::abort();
      }
      return;
    }
    char item[32];
    std::snprintf(item, sizeof item, "whi-%08d", n % library_.other_items());
    const std::string name = "late" + std::to_string(n) + ".unitypackage";
    const std::string stored = (library_.data_root() / item / name).string();
    const std::string sha = hex_sha(50'000'000 + n);
    char created[40];
    std::snprintf(created, sizeof created, "2024-06-01T00:00:00.%06dZ", n);
    if (through_ == Through::AnotherConnection) {
      library_bench::exec(db_, "BEGIN;INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,"
                               "first_seen_at) VALUES ('" + sha + "',0,'admitted','t');INSERT INTO artifact_copies "
                               "VALUES ('cpy-late-" + std::to_string(n) + "','" + sha + "','" + item + "','" + name +
                               "','" + stored + "','original','" + created + "');COMMIT");
      return;
    }
    // As an import registers a file: its content, then its copy.
    zs::NewLocalArtifact artifact;
    artifact.artifact_sha256 = sha;
    artifact.first_seen_at = created;
    if (!zs::register_local_artifact(store, artifact) ||
        !zs::add_artifact_copy(store, item, sha, name, stored, zs::CopyRole::Original, created)) {
      std::abort();
    }
  }

  static std::atomic<int>& serial() {
    static std::atomic<int> next{0};
    return next;
  }

  Library& library_;
  Rows rows_;
  Through through_;
  std::chrono::milliseconds interval_{20};  // between two commits of the thread
  sqlite3* db_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Waits waits_;  // written by the thread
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
  // The first plan after 200 copies of other entries were committed through
  // the store, each on its own ("plan_after_commits_ms_*", per removed
  // file).
  double after_commits[2] = {0, 0};
  for (int l = 0; l < 2; ++l) {
    {
      Writer writer(*libraries[l], Writer::Rows::Copies, 200);
    }
    const auto start = SteadyClock::now();
    libraries[l]->plan();
    after_commits[l] = std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  // [writer][library]: none; through the store: unrelated rows, copies;
  // another connection: unrelated rows.
  constexpr int kWriters = 4;
  const auto start_writer = [](Library& library, int w) -> std::unique_ptr<Writer> {
    switch (w) {
      case 1:
        return std::make_unique<Writer>(library, Writer::Rows::Unrelated, Writer::Through::Store);
      case 2:
        return std::make_unique<Writer>(library, Writer::Rows::Copies, Writer::Through::Store);
      case 3:
        return std::make_unique<Writer>(library, Writer::Rows::Unrelated, Writer::Through::AnotherConnection);
      default:
        return nullptr;
    }
  };
  double plan[kWriters][2] = {};
  double removal[kWriters][2] = {};
  Writer::Waits foreign[2];
  std::chrono::nanoseconds write_lock[2] = {};  // the longest hold beside the other connection
  int foreign_kept[2] = {0, 0};
  for (auto _ : state) {
    for (int w = 0; w < kWriters; ++w) {
      for (int l = 0; l < 2; ++l) {
        state.PauseTiming();
        libraries[l]->restore();
        std::unique_ptr<Writer> writer = start_writer(*libraries[l], w);
        state.ResumeTiming();
        const auto start = SteadyClock::now();
        auto files = libraries[l]->plan();
        plan[w][l] += std::chrono::duration<double>(SteadyClock::now() - start).count();
        kiv::zov_store::reset_longest_write_hold();
        const Library::Removed removed = libraries[l]->remove(std::move(files), w == 3);
        removal[w][l] += removed.seconds;
        state.PauseTiming();
        if (w == 3) {
          write_lock[l] = std::max(write_lock[l], kiv::zov_store::longest_write_hold());
          const Writer::Waits waits = writer->waits();
          foreign[l].longest = std::max(foreign[l].longest, waits.longest);
          foreign[l].total += waits.total;
          foreign[l].commits += waits.commits;
          foreign[l].failed += waits.failed;
          foreign_kept[l] += removed.kept;
        }
        writer.reset();
        // Another connection's commits make the next plan list the library
        // whole; that plan is made here, untimed, so that the next removal
        // starts as in a library no one else wrote to.
        if (w == 3) libraries[l]->plan();
        state.ResumeTiming();
      }
    }
  }
  const double per_file = 1000.0 / (static_cast<double>(state.iterations()) * kRemovedFiles);
  state.counters["first_plan_ms_2000"] = first_plan[0] * 1000.0 / kRemovedFiles;
  state.counters["first_plan_ms_20000"] = first_plan[1] * 1000.0 / kRemovedFiles;
  state.counters["plan_after_commits_ms_2000"] = after_commits[0] * 1000.0 / kRemovedFiles;
  state.counters["plan_after_commits_ms_20000"] = after_commits[1] * 1000.0 / kRemovedFiles;
  for (int l = 0; l < 2; ++l) {
    const std::string size = l == 0 ? "2000" : "20000";
    state.counters["foreign_commit_max_ms_" + size] = foreign[l].longest * 1000.0;
    state.counters["write_lock_max_ms_" + size] = std::chrono::duration<double, std::milli>(write_lock[l]).count();
    state.counters["foreign_commit_mean_ms_" + size] =
        foreign[l].commits > 0 ? foreign[l].total * 1000.0 / foreign[l].commits : 0.0;
    state.counters["foreign_commit_failed_" + size] = foreign[l].failed;
    // Files the removal kept because the other connection committed between
    // each listing and its last check.
    state.counters["foreign_kept_" + size] = foreign_kept[l];
  }
  const char* suffixes[kWriters] = {"", "_unrelated", "_copies", "_foreign"};
  for (int w = 0; w < kWriters; ++w) {
    const std::string suffix = suffixes[w];
    state.counters["plan_ms_2000" + suffix] = plan[w][0] * per_file;
    state.counters["plan_ms_20000" + suffix] = plan[w][1] * per_file;
    state.counters["plan_ratio" + suffix] = plan[w][1] / plan[w][0];
    state.counters["remove_ms_2000" + suffix] = removal[w][0] * per_file;
    state.counters["remove_ms_20000" + suffix] = removal[w][1] * per_file;
    state.counters["remove_ratio" + suffix] = removal[w][1] / removal[w][0];
    if (w > 0) {
      state.counters["remove_slowdown_2000" + suffix] = removal[w][0] / removal[0][0];
      state.counters["remove_slowdown_20000" + suffix] = removal[w][1] / removal[0][1];
    }
  }
}
BENCHMARK(BM_RemovalByLibrarySize)->Unit(benchmark::kMillisecond)->Iterations(3);

// The removal beside another connection that commits an unrelated row every
// 20 ms (or every second: the third argument) with a 5 s busy timeout, at
// 100,000 and 1,000,000 other copies: the longest time the removal held the
// library's write lock ("write_lock_max_ms", target under 50 ms), the
// longest time that connection's commit took ("foreign_commit_max_ms": the
// wait for that lock, and its own write and sync, which a loaded machine
// may stretch), its
// refused commits ("foreign_commit_failed", target 0), and what became of the
// removed files ("removed", "kept", "ms_per_file"). A file is kept when the
// other connection committed during each reading of the copies' paths before
// the lock for 5 seconds: at 20 ms between commits a library of this size
// never has a quiet spell that long.
void BM_WriteLockBesideForeignWriter(benchmark::State& state) {
  const int copies = static_cast<int>(state.range(0));
  const int files = static_cast<int>(state.range(1));
  static std::unique_ptr<Library> libraries[2];
  std::unique_ptr<Library>& library = libraries[copies >= 1000000 ? 1 : 0];
  if (!library) {
    library = std::make_unique<Library>(copies);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  Writer::Waits waits;
  int kept = 0;
  double seconds = 0;
  std::chrono::nanoseconds write_lock{0};
  for (auto _ : state) {
    state.PauseTiming();
    library->restore();
    auto planned = library->plan();
    planned.resize(static_cast<std::size_t>(files));
    auto writer = std::make_unique<Writer>(*library, Writer::Rows::Unrelated, Writer::Through::AnotherConnection,
                                           std::chrono::milliseconds(state.range(2)));
    kiv::zov_store::reset_longest_write_hold();
    state.ResumeTiming();
    const Library::Removed removed = library->remove(std::move(planned), true);
    state.PauseTiming();
    write_lock = std::max(write_lock, kiv::zov_store::longest_write_hold());
    const Writer::Waits w = writer->waits();
    writer.reset();
    waits.longest = std::max(waits.longest, w.longest);
    waits.failed += w.failed;
    waits.commits += w.commits;
    kept += removed.kept;
    seconds += removed.seconds;
    state.ResumeTiming();
  }
  const double handled = static_cast<double>(state.iterations()) * files;
  state.counters["write_lock_max_ms"] = std::chrono::duration<double, std::milli>(write_lock).count();
  state.counters["foreign_commit_max_ms"] = waits.longest * 1000.0;
  state.counters["foreign_commit_failed"] = waits.failed;
  state.counters["foreign_commits"] = waits.commits;
  state.counters["removed"] = handled - kept;
  state.counters["kept"] = kept;
  state.counters["ms_per_file"] = seconds * 1000.0 / handled;
}
BENCHMARK(BM_WriteLockBesideForeignWriter)
    ->Args({100000, 20, 20})
    ->Args({1000000, 5, 20})
    ->Args({100000, 20, 1000})
    ->Args({1000000, 5, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The heap the kept listing holds beside 100,000 other copies: what the
// process has allocated more after the first listing than before it (the
// library's second connection opened and read once before, so that its own
// start is not counted).
void BM_KeptListingMemory(benchmark::State& state) {
  static Library library(100000);
  auto& service = library.service();
  for (auto _ : state) {
    if (!kiv::zov_store::read_commit_mark(*service.library_store)) std::abort();
    // Blocks of the heap and blocks mapped on their own (large vectors).
    const auto in_use = [] {
      const auto info = mallinfo2();
      return static_cast<double>(info.uordblks + info.hblkhd);
    };
    const double before = in_use();
    if (!service.stored_copies.current(*service.library_store, false)) std::abort();
    state.counters["kept_mb"] = (in_use() - before) / 1e6;
    // The change log beside it, once writes through the store filled it
    // past all it keeps: the pages of the connection's temporary database.
    auto locked = service.library_store->lock();
    if (!locked->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20000) "
                         "INSERT INTO artifact_mappings SELECT printf('sha256:%064x',i),'booth:1',NULL,NULL,'t' "
                         "FROM n")) {
      std::abort();
    }
    const auto pragma = [&](const char* sql) {
      auto select = locked->prepare(sql);
      if (!select || !select->step().value_or(false)) std::abort();
      return static_cast<double>(select->column_int64(0).value_or(0));
    };
    state.counters["log_entries"] = pragma("SELECT count(*) FROM temp.copy_evidence_changes");
    state.counters["log_mb"] = pragma("PRAGMA temp.page_count") * pragma("PRAGMA temp.page_size") / 1e6;
  }
}
BENCHMARK(BM_KeptListingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace library_removal_bench
