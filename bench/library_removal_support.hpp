// What the benchmarks of the library's deleting writers share: a library of
// many other copies (10 empty files per item) beside one target item of 200
// files (4 KiB each), the removal task and the delete-originals task run by
// the task runtime as the provider runs them, and a writer that commits to
// the library meanwhile, through the store or as another program.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/download_service.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "acquisition/warehouse/warehouse_maintenance.hpp"
#include "common/hash.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/task_id.hpp"
#include "zov-store/library_copy_scan.hpp"
#include "zov-store/zov_store_opener.hpp"

#include "library_bench_support.hpp"

namespace library_removal_support {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace rm = kiv::acquisition::removal;
namespace wh = kiv::acquisition::warehouse;
namespace orch = kiv::orchestrator;
using SteadyClock = std::chrono::steady_clock;
using library_bench::check;

constexpr int kRemovedFiles = 200;
constexpr int kPerOtherItem = 10;
constexpr std::size_t kRemovedSize = 4096;
constexpr const char* kTarget = "whi-target";

inline std::string hex_sha(int n) {
  char text[80];
  std::snprintf(text, sizeof text, "sha256:%064x", n);
  return text;
}

// What the target item is: an item whose files a removal plans, or an item
// in "generate_vpm" mode whose 200 originals delete-originals deletes once
// its generated archive is proven.
enum class Target { Removal, GeneratedItem };

// One row of the target item as planted, and the bytes of its file.
struct StoredRow {
  std::string copy_id;
  std::string sha;
  std::string name;
  std::string stored;
  std::string role;
  std::string created;
};
using PlantedFiles = std::vector<std::pair<StoredRow, std::string>>;

// What `plant_library` made: the target item's 200 files (their rows and
// bytes) and how many other items there are.
struct Planted {
  PlantedFiles removed;
  int other_items = 0;
};

// A new library database at `database` with `other_copies` other copies
// (10 empty files per item, under `root`) and the target item's files.
inline Planted plant_library(const fs::path& database, const fs::path& root, int other_copies, Target target) {
  Planted planted;
  auto* db = library_bench::create_library_database(database);
  library_bench::exec(db, "BEGIN");
  sqlite3_stmt* item = nullptr;
  sqlite3_stmt* artifact = nullptr;
  sqlite3_stmt* copy = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO warehouse_items VALUES (?1,'Item',?1,'imported_material',"
                               "'2024-02-01T00:00:00Z',?2)", -1, &item, nullptr), db);
  check(sqlite3_prepare_v2(db, "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,"
                               "first_seen_at) VALUES (?1,?2,'admitted','t')", -1, &artifact, nullptr), db);
  check(sqlite3_prepare_v2(db, "INSERT INTO artifact_copies VALUES (?1,?2,?3,?4,?5,?6,?7)", -1, &copy, nullptr),
        db);
  const auto add_item = [&](const std::string& id, const char* mode) {
    sqlite3_bind_text(item, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (mode != nullptr) {
      sqlite3_bind_text(item, 2, mode, -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(item, 2);
    }
    check(sqlite3_step(item), db);
    sqlite3_reset(item);
    fs::create_directories(root / id);
  };
  int n = 0;
  const auto add_copy = [&](const std::string& id, const std::string& name, const std::string& sha,
                            std::size_t size, const char* role = "original") {
    sqlite3_bind_text(artifact, 1, sha.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(artifact, 2, static_cast<sqlite3_int64>(size));
    check(sqlite3_step(artifact), db);
    sqlite3_reset(artifact);
    StoredRow row;
    row.copy_id = "cpy-" + std::to_string(100000 + n);
    row.sha = sha;
    row.name = name;
    row.stored = (root / id / name).string();
    row.role = role;
    char created[40];
    std::snprintf(created, sizeof created, "2024-03-01T00:00:00.%06dZ", n++);
    row.created = created;
    sqlite3_bind_text(copy, 1, row.copy_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 2, sha.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 3, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 5, row.stored.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 6, role, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(copy, 7, row.created.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(copy), db);
    sqlite3_reset(copy);
    return row;
  };
  for (int i = 0; i * kPerOtherItem < other_copies; ++i) {
    ++planted.other_items;
    char id[32];
    std::snprintf(id, sizeof id, "whi-%08d", i);
    add_item(id, nullptr);
    for (int k = 0; k < kPerOtherItem; ++k) {
      const StoredRow row = add_copy(id, "part" + std::to_string(k) + ".unitypackage", hex_sha(i * kPerOtherItem + k), 0);
      std::ofstream(row.stored).flush();
    }
  }
  add_item(kTarget, target == Target::GeneratedItem ? "generate_vpm" : nullptr);
  kiv::bench::AssetContent content;
  for (int k = 0; k < kRemovedFiles; ++k) {
    std::string bytes(kRemovedSize, '\0');
    content.fill(bytes);
    StoredRow row = add_copy(kTarget, "asset" + std::to_string(k) + ".unitypackage",
                             kiv::common::sha256_digest_text(bytes), bytes.size());
    planted.removed.push_back({std::move(row), std::move(bytes)});
  }
  if (target == Target::GeneratedItem) {
    fs::create_directories(root / kTarget / "vpm");
    const std::string archive = "the generated archive of the target item";
    const StoredRow row = add_copy(kTarget, "vpm/pkg.zip", kiv::common::sha256_digest_text(archive), archive.size(),
                                   "generated_vpm");
    std::ofstream(row.stored, std::ios::binary) << archive;
  }
  sqlite3_finalize(item);
  sqlite3_finalize(artifact);
  sqlite3_finalize(copy);
  library_bench::exec(db, "COMMIT");
  sqlite3_close(db);
  return planted;
}

// Writes the target item's files back.
inline void write_back_files(const PlantedFiles& files) {
  for (const auto& [row, bytes] : files) {
    std::ofstream out(row.stored, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// The SQL that writes the target item's rows back where they are gone, in
// one transaction.
inline std::string rows_back_sql(const PlantedFiles& files) {
  std::string sql = "BEGIN;";
  for (const auto& [row, bytes] : files) {
    sql += "INSERT OR IGNORE INTO artifact_copies VALUES ('" + row.copy_id + "','" + row.sha + "','" + kTarget +
           "','" + row.name + "','" + row.stored + "','" + row.role + "','" + row.created + "');";
  }
  return sql + "COMMIT;";
}

class Library {
 public:
  explicit Library(int other_copies, Target target = Target::Removal) {
    Planted planted = plant_library(dir.path() / "library.db", root, other_copies, target);
    removed_ = std::move(planted.removed);
    other_items_ = planted.other_items;
    auto store = kiv::zov_store::open_library_store(dir.path() / "library.db");
    auto tasks = orch::open_task_store(dir.path() / "tasks.db");
    if (!store || !tasks) std::abort();
    tasks_ = *tasks;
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

  // The library opened again, as by a provider that starts: a store of its
  // own and a download service whose stored copies were never listed.
  void start_again() {
    service_.reset();
    auto store = kiv::zov_store::open_library_store(database());
    if (!store) std::abort();
    auto built = dl::open_library_download_service(root, dir.path() / "downloads-staging", tasks_, *store, runtime_);
    if (!built) std::abort();
    service_ = *built;
  }

  // Writes the target item's files back.
  void restore() { write_back_files(removed_); }

  // Writes the originals' files back and their rows, through the store (as
  // an import of this program would), in one transaction.
  void restore_originals() {
    restore();
    const std::string sql = rows_back_sql(removed_);
    if (!service_->library_store->lock()->execute_batch(sql.c_str())) std::abort();
  }

  // How many originals of the target item the library still records.
  int originals_left() {
    auto locked = service_->library_store->lock();
    auto select = locked->prepare("SELECT count(*) FROM artifact_copies WHERE warehouse_item_id='whi-target' AND "
                                  "role='original'");
    if (!select || !select->step().value_or(false)) std::abort();
    return static_cast<int>(select->column_int64(0).value_or(-1));
  }

  std::vector<rm::PlannedFile> plan() {
    auto planned = rm::plan_library_removal(*service_, {"entry", kTarget}, std::nullopt, stores_);
    if (!planned || planned->files.size() != kRemovedFiles) {
      std::fprintf(stderr, "plan failed: %s\n", planned ? "wrong file count" : planned.error().c_str());
      std::abort();
    }
    return std::move(planned->files);
  }

  // A task run: the seconds its body took, and its progress payloads.
  struct Run {
    double seconds = 0;
    std::vector<kiv::json::Value> progress;
    std::string error;  // the task's error code, if it failed
  };
  // How long a run may last before it is asked to stop (between two files);
  // none: it runs to its end.
  using StopAfter = std::optional<std::chrono::seconds>;

  struct Removed {
    double seconds = 0;
    int handled = 0;  // files that ended in a phase (all of them unless stopped)
    int kept = 0;     // handled files that failed (only where `keep_allowed`)
    // The kept files' reasons, each with how many files gave it.
    std::map<std::string, int> reasons;
  };
  // The seconds the task body took; every file must have been removed,
  // unless `keep_allowed` (another program kept the library changing).
  Removed remove(std::vector<rm::PlannedFile> files, bool keep_allowed = false, StopAfter stop_after = {}) {
    std::vector<std::string> planned;
    for (const auto& file : files) planned.push_back(file.stored_path);
    rm::RemoveFilesTask task{root, std::move(files), service_};
    const Run run = run_task(
        [task](orch::TaskContext& context) mutable { return rm::run_remove_files_task(task, context); }, stop_after);
    Removed out;
    out.seconds = run.seconds;
    for (const auto& payload : run.progress) {
      if (!payload.is_object() || !payload.contains("copyId")) continue;
      ++out.handled;
      if (payload.value("phase", "") != "failed") continue;
      ++out.kept;
      ++out.reasons[payload.value("reason", "")];
    }
    if (!keep_allowed && (out.kept != 0 || out.handled != static_cast<int>(planned.size()))) {
      std::fprintf(stderr, "%d of %d files handled, %d kept\n", out.handled, static_cast<int>(planned.size()),
                   out.kept);
      std::abort();
    }
    for (std::size_t i = 0; i < planned.size() && !keep_allowed; ++i) {
      if (fs::exists(planned[i])) {
        std::fprintf(stderr, "not removed: %s\n", planned[i].c_str());
        std::abort();
      }
    }
    return out;
  }

  struct Deleted {
    double seconds = 0;
    int deleted = 0;      // originals whose file this run deleted
    int kept = 0;         // originals the library still records
    std::string stopped;  // the reason of the "stopped" event, if any
    std::string error;    // the task's error code, if it failed
  };
  // Runs delete-originals on the target item; without `keep_allowed` every
  // original must have gone.
  Deleted delete_originals(bool keep_allowed = false, StopAfter stop_after = {}) {
    wh::DeleteOriginalsRequest request;
    request.correlation_id = "bench";
    request.warehouse_item_id = kTarget;
    request.warehouse_root = root;
    request.library = service_;
    auto store = service_->library_store;
    const Run run = run_task(
        [request, store](orch::TaskContext& context) { return wh::run_delete_originals_task(request, store, context); },
        stop_after);
    Deleted out;
    out.seconds = run.seconds;
    out.error = run.error;
    out.kept = originals_left();
    for (const auto& payload : run.progress) {
      if (!payload.is_object()) continue;
      if (payload.value("kind", "") == "warehouse.deleteOriginals.originalDeleted") ++out.deleted;
      if (payload.value("kind", "") == "warehouse.deleteOriginals.stopped") out.stopped = payload.value("reason", "");
    }
    if (!keep_allowed && out.kept != 0) {
      std::fprintf(stderr, "%d originals kept: %s %s\n", out.kept, out.stopped.c_str(), out.error.c_str());
      std::abort();
    }
    return out;
  }

 private:
  template <class Body>
  Run run_task(Body body, StopAfter stop_after) {
    auto ended = std::make_shared<std::promise<double>>();
    auto done = ended->get_future();
    orch::TaskCommand command;
    command.body = [body, ended](orch::TaskContext& context) mutable {
      const auto start = SteadyClock::now();
      auto outcome = body(context);
      ended->set_value(std::chrono::duration<double>(SteadyClock::now() - start).count());
      return outcome;
    };
    auto accepted = orch::accept_task_command(runtime_, std::move(command));
    if (!accepted) std::abort();
    Run run;
    if (stop_after && done.wait_for(*stop_after) != std::future_status::ready) {
      (void)orch::request_task_cancellation(*runtime_, accepted->task_id);
    }
    run.seconds = done.get();
    // The runtime records the body's last event after it returns.
    for (int i = 0; i < 2000; ++i) {
      auto task = orch::read_stored_task(*tasks_, accepted->task_id);
      if (task && *task && orch::is_terminal((*task)->state)) {
        if ((*task)->error) run.error = (*task)->error->code;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto events = orch::read_task_events_after_revision(*tasks_, accepted->task_id, 0);
    if (!events) std::abort();
    for (auto& event : *events) {
      if (event.kind == orch::TaskEventKind::Progress) run.progress.push_back(std::move(event.payload));
    }
    return run;
  }

  library_bench::TempFolder dir;
  fs::path root = dir.path() / "data";
  PlantedFiles removed_;
  int other_items_ = 0;
  std::shared_ptr<orch::TaskStore> tasks_;
  orch::TaskRuntimePtr runtime_;
  std::shared_ptr<dl::LibraryDownloadService> service_;
  std::unique_ptr<kiv::acquisition::recipe_draft::RecipeDraftStore> drafts_;
  rm::ReferenceStores stores_;
};

// A writer that commits one row every 20 ms (or `interval`) while it lives:
// a download's event, or a copy (with its content) of one of the other
// entries, under a name no target file has; through the library's store (on
// a thread of its own, as the provider's services write), or by another
// connection.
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
  // of them together, and how many there were: what the last checks of the
  // library's deleting tasks, run in a write transaction, make another
  // program wait.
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
    // The store only where it is written through: the library may be opened
    // again meanwhile (`Library::start_again`).
    const auto store = [&]() -> zs::ZovStore& { return *library_.service().library_store; };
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
      } else if (!store().lock()->execute(sql)) {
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
    if (!zs::register_local_artifact(store(), artifact) ||
        !zs::add_artifact_copy(store(), item, sha, name, stored, zs::CopyRole::Original, created)) {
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

}  // namespace library_removal_support
