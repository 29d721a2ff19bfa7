// TaskStore: the task database of the process.
//
// One SQLite connection behind one mutex. Every store operation takes the
// mutex for its whole run (its transaction included) and never asks for it
// again while holding it; statements are prepared when they run. The file is
// in write-ahead-log mode with synchronous=FULL, so each commit is durable
// before it returns, and foreign keys are enforced on the connection.
//
// Beside it, a store on a file keeps a second connection, behind a mutex of
// its own, that only reads: a read of the tasks made where no answer's
// mention scope is open, or inside the scope of an answer of the frame
// loop's own (task_mentions.hpp `releases_on_its_thread`), runs there, so
// it never waits for another thread's commit and the sync of its log, and
// it sees every commit that returned before it began. A read inside a
// worker's scope stays on the first connection: its mention must be heard
// before any later change of that task is written.
//
// The host opens the store once at start-up and shares it (std::shared_ptr)
// with the task runtimes and the services; the connection closes with the
// last reference, or when the process stops (`sqlite::close_stores_at_stop`)
// if a thread still holds one then.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "orchestrator/sqlite/sqlite.hpp"
#include "orchestrator/sqlite_task_store/task_store_error.hpp"

namespace kiv::orchestrator {

template <class T>
using StoreResult = Result<T, TaskStoreError>;

// The schema version this program writes (PRAGMA user_version).
inline constexpr std::int64_t kTaskSchemaVersion = 2;
// The value of the ("format_version", ...) row of kiv_metadata.
inline constexpr const char* kTaskFormatVersion = "0.1";

class TaskStore final : public sqlite::StopClosable {
 public:
  // The connection while the store's mutex is held. A guard that is left by
  // an exception means an operation stopped half-way with the connection in
  // an unknown state: that ends the process ("SQLite connection poisoned").
  class Locked {
   public:
    explicit Locked(TaskStore& store);
    ~Locked() noexcept;
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    sqlite::Connection& connection() { return *connection_; }
    sqlite::Connection* operator->() { return connection_; }
    const std::optional<std::filesystem::path>& file_path() const { return store_.file_path_; }

   private:
    friend class TaskStore;
    struct Reading {};
    Locked(TaskStore& store, Reading);

    TaskStore& store_;
    std::unique_lock<std::mutex> lock_;
    sqlite::Connection* connection_;
    int uncaught_at_entry_;
  };

  TaskStore(std::optional<std::filesystem::path> file_path, sqlite::Connection connection);
  TaskStore(const TaskStore&) = delete;
  TaskStore& operator=(const TaskStore&) = delete;

  Locked lock() { return Locked(*this); }
  // For a read only: the reading connection where one is open and the
  // mention scope open on this thread, if any, releases on its thread; else
  // the first connection.
  Locked lock_for_reading() { return Locked(*this, Locked::Reading{}); }
  const std::optional<std::filesystem::path>& file_path() const { return file_path_; }

  // Opens the reading connection on the store's file (none for a store in
  // memory). Called once the file is set up; a connection that cannot be
  // opened leaves every read on the first one.
  void open_reader();

  bool try_hold_for_stop() override;
  void release_for_stop() override;
  bool close_held_for_stop() override;

 private:
  std::optional<std::filesystem::path> file_path_;
  std::mutex mutex_;
  sqlite::Connection connection_;
  std::mutex reader_mutex_;
  std::optional<sqlite::Connection> reader_;  // set before the store is shared
};

using TaskStorePtr = std::shared_ptr<TaskStore>;

// Opens (creating when missing) the task database at `path`, applies the
// connection settings, migrates the schema to the current version and checks
// the format row. Missing parent folders are created user-only (0700), and a
// new database file is created user-only (0600). A file with a log beside
// it (a stop that did not end normally) is checked (`PRAGMA quick_check`)
// before anything may write into it; a file the check finds damaged is
// refused (`Database`, the text naming the log), with nothing written into
// it or its log and nothing of the log folded into it.
StoreResult<TaskStorePtr> open_task_store(const std::filesystem::path& path);

// Settings, migration and format check on an already opened store. Exposed for
// tests that open a store on a connection of their own.
StoreResult<void> initialize_task_database(TaskStore& store);

// The value of the format row, absent when there is no row.
StoreResult<std::optional<std::string>> read_task_format_version(sqlite::Connection& connection);

// Folds the write-ahead log into the database file and truncates the log.
StoreResult<void> checkpoint_task_store_wal(TaskStore& store);

// What a transaction body may ask of its transaction.
class WriteTransaction {
 public:
  // End with ROLLBACK instead of COMMIT even though the body succeeds: the
  // operation found its answer without writing (a replay, an unchanged row).
  void discard() { discard_ = true; }
  bool discarded() const { return discard_; }

 private:
  bool discard_ = false;
};

// Runs `body(WriteTransaction&)`, which returns a StoreResult, inside one
// BEGIN IMMEDIATE transaction on the locked connection. The transaction
// commits when the body succeeds; on any failure (the body's, or COMMIT's) it
// is rolled back when still open, the rollback's own failure ignored, and the
// first error is returned.
template <class Body>
auto with_write_transaction(sqlite::Connection& connection, Body&& body)
    -> decltype(body(std::declval<WriteTransaction&>())) {
  if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) {
    return Err(TaskStoreError(std::move(begun).error()));
  }
  WriteTransaction transaction;
  auto result = body(transaction);
  if (result && !transaction.discarded()) {
    if (auto committed = connection.execute("COMMIT"); !committed) {
      if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
      return Err(TaskStoreError(std::move(committed).error()));
    }
    return result;
  }
  if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
  return result;
}

}  // namespace kiv::orchestrator
