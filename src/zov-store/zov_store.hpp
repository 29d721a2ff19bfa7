// ZovStore: the one access path to the library database.
//
// The store wraps a connection that was opened elsewhere (see
// zov_store_opener.hpp) and keeps it behind one mutex; it holds no other
// state. Every library operation (the free functions of this folder) takes
// the lock before its first statement and releases it after its last, and
// never takes it twice, so the frame-loop thread, task workers and runtime
// workers run their library work one after another. A whole-library read
// that would otherwise wait on another may take a second connection to the
// same file (`concurrent_reader`), which refuses writes and has a lock of its
// own. So every write of this process to the library runs on the store's
// one connection, and what that connection logs of its writes (the change
// log of the copy evidence, copy_changes.hpp) is all this process wrote.
// Helpers that run on a connection their caller already holds take a
// `ZovStore::Locked&`, the proof of that hold.
//
// The library file meets other programs: a backup tool copies it alone, a
// restore renames another file in its place. Its write-ahead log pairs with
// it by name only, so the store empties the log once its writes pause
// (`start_idle_checkpoints`), and the process closes the store when it stops
// (`sqlite::close_stores_at_stop`), when SQLite checkpoints and removes the
// log itself. A file replaced while in use meets the log of the old one: the
// store empties it when it provably holds only the store's own frames
// (replaced_log.hpp) and closes its connections to the old file.
//
// A write of more than one row runs in one transaction (`run_transaction`)
// and is rolled back whole on any failure. A holder that leaves the lock
// while an exception unwinds poisons it; the next operation ends the process
// with "SQLite connection poisoned".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/poisonable_mutex.hpp"
#include "common/result.hpp"
#include "orchestrator/sqlite/sqlite.hpp"
#include "zov-store/id_clock.hpp"
#include "zov-store/log_owner.hpp"
#include "zov-store/replaced_log.hpp"
#include "zov-store/write_holds.hpp"

namespace kiv::zov_store {

namespace sqlite = orchestrator::sqlite;

// The one error of every store operation. `detail` is the carried text (the
// SQLite or JSON message, the refusal reason, the unknown id, the field of a
// corrupt value or the artifact of a transition); `value` the corrupt value
// or the transition's from-state; `to_state` the transition's to-state.
struct ZovStoreError {
  enum class Kind {
    Database,
    Json,
    UnsupportedFormat,
    Rejected,
    InvalidObservation,
    UnknownLocalArtifact,
    UnobservedTarget,
    UnknownWarehouseItem,
    InvalidTransition,
    CorruptValue,
  };

  Kind kind = Kind::Database;
  std::string detail;
  std::string value;
  std::string to_state;
  // SQLite's extended result code of a Database error (0 otherwise).
  int sqlite_code = 0;

  ZovStoreError() = default;
  // Any failure of the database layer.
  ZovStoreError(sqlite::SqliteError error)  // NOLINT: converts wherever SQL fails
      : kind(Kind::Database), detail(std::move(error.message)), sqlite_code(error.code) {}

  static ZovStoreError json(std::string message);
  static ZovStoreError unsupported_format(std::string found);
  static ZovStoreError rejected(std::string_view reason);
  static ZovStoreError invalid_observation(std::string_view reason);
  static ZovStoreError unknown_local_artifact(std::string artifact);
  static ZovStoreError unobserved_target(std::string product_id);
  static ZovStoreError unknown_warehouse_item(std::string item_id);
  static ZovStoreError invalid_transition(std::string artifact, std::string from, std::string to);
  static ZovStoreError corrupt_value(std::string_view field, std::string value);

  // The displayed text ("ZOV store failed: ...", "invalid download event: ...").
  std::string to_string() const;
  // Whether this is a refusal (`Rejected`) carrying `reason`.
  bool is_rejected(std::string_view reason) const {
    return kind == Kind::Rejected && detail == reason;
  }

  bool operator==(const ZovStoreError&) const = default;
};

template <class T>
using ZovResult = Result<T, ZovStoreError>;

// The statement a transaction begins with when the connection's default is
// asked for (SQLite's plain "BEGIN" is DEFERRED).
enum class BeginMode { Deferred, Immediate, Exclusive };

// How long a statement of a library connection waits for another
// connection's lock before it fails busy.
inline constexpr int kLibraryBusyTimeoutMs = 5000;

// SQLite's automatic checkpoint, which the store runs itself (its own
// hook after each commit takes the place of SQLite's): a passive
// checkpoint once a commit leaves this many frames in the log. Where the
// store runs its idle checkpoints, that checkpoint runs on their thread
// through a reader connection, so that the writer that filled the log
// goes on meanwhile (a checkpoint into a large library takes a good part
// of a second); only a log that still grows past the second count is
// checkpointed by the commit itself, which bounds it.
inline constexpr int kLibraryAutoCheckpointFrames = 1000;
inline constexpr int kLibraryInlineCheckpointFrames = 10000;

// How long the store's writes must have paused before the log is emptied,
// and the longest wait before a checkpoint that could not finish (another
// program reading) is tried again.
inline constexpr std::chrono::milliseconds kIdleCheckpointQuiet{200};
inline constexpr std::chrono::milliseconds kIdleCheckpointRetryMax{30000};

class ZovStore final : public sqlite::StopClosable {
 public:
  // The connection while the store's lock is held: the proof a helper
  // asks for when it must run inside its caller's hold.
  class Locked {
   public:
    explicit Locked(ZovStore& store);
    // The lock only when no other holder has it (`owns` tells).
    Locked(ZovStore& store, std::try_to_lock_t);
    bool owns() const { return guard_.owns(); }
    // The end of a hold that found the store's file replaced empties the
    // old file's log when it is provably the store's own and closes the
    // connection to the old file (see `file_replaced`).
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    sqlite::Connection& connection() { return store_.connection_; }
    sqlite::Connection* operator->() { return &store_.connection_; }
    // The store's prepared statement of `sql`, kept across calls: for the
    // statements an operation runs once per row or once per call.
    // Refused once the store's file was found replaced (`file_replaced`):
    // a read through the old connection would mix the old file's pages with
    // the new file's log.
    sqlite::SqlResult<sqlite::StatementCache::Lease> cached(std::string_view sql) {
      KIV_TRY_VOID(store_.check_file_in_place());
      return store_.statements_.get(store_.connection_, sql);
    }
    BeginMode default_begin() const { return store_.default_begin_; }
    // The connection's busy timeout (kLibraryBusyTimeoutMs), which a step
    // that must not wait sets to zero for itself and back.
    int busy_timeout_ms() const { return store_.busy_timeout_ms_; }
    // Fails (and the store writes no more) when the file at the store's path
    // is no longer the file its connection has open: see `file_replaced`.
    sqlite::SqlResult<void> check_file_in_place() { return store_.check_file_in_place(); }
    // What the store knows of the log after its own last write.
    const OwnLogMark& own_log() const { return store_.own_log_; }

   private:
    ZovStore& store_;
    common::PoisonableMutex::Guard guard_;
  };

  // Wraps an open connection; runs no statement. `path` is where the
  // connection came from: the file whose replacement the store watches for.
  explicit ZovStore(sqlite::Connection connection,
                    std::optional<std::filesystem::path> path = std::nullopt,
                    BeginMode default_begin = BeginMode::Deferred);
  ~ZovStore() override;
  ZovStore(const ZovStore&) = delete;
  ZovStore& operator=(const ZovStore&) = delete;

  Locked lock() { return Locked(*this); }
  const std::optional<std::filesystem::path>& path() const { return path_; }

  // A second store over the same file, opened on first use and kept: its own
  // connection, lock and statements, and every write refused ("PRAGMA
  // query_only"). It lets a read of many tables run beside another read on
  // this store; each of its statements sees the database as committed when
  // it starts, as one on this store does. None for a store without a file
  // or when the file cannot be opened again: the caller then reads here.
  ZovStore* concurrent_reader();
  // Up to `count` such readers (the first is `concurrent_reader()`), opened
  // on first use and kept, for a read split across threads; fewer, or none,
  // when the file cannot be opened again.
  std::vector<ZovStore*> concurrent_readers(std::size_t count);

  // Whether the file at the store's path was found replaced (renamed over
  // or removed) while the store had it open. Another program that puts a
  // new library file in place by a rename leaves this connection on the old
  // file, while the write-ahead log beside it is found by name: a commit
  // here would land in the new file's log as pages of the old one and
  // corrupt it, and a read would mix the two. It is looked for (one stat of
  // the path) before every write transaction, every commit and every
  // statement taken from the statement cache; from the first time it is
  // found, each of those is refused (a commit turned into a rollback) and no
  // new reader is opened. SQLite runs no checkpoint when it closes a
  // connection whose file moved, so the log beside the path may still hold
  // this store's last writes to the old file, which the new file's next
  // opener would read as its own pages: at the end of that hold the store
  // empties the log when it provably holds only those
  // (`empty_log_if_only_own`), then closes its connection and its readers'
  // to the old file (a statement run through the store afterwards fails).
  // A log another connection still reads or writes through is tried again
  // by the idle checkpoints and at the stop; one another connection wrote
  // to since is left as it is. One line on standard error says what was
  // found (and one more when a later try settles it). A restart serves the
  // new file.
  bool file_replaced() const { return replaced_.load(std::memory_order_acquire); }
  // Looks whether the file was replaced, as every statement of the store
  // does, but only when the store's lock is free: none while another
  // holder uses the connection (its own statements look then), so that a
  // caller that must not wait behind a long read never does. A file found
  // replaced earlier is answered at once.
  std::optional<sqlite::SqlResult<void>> check_file_in_place_if_free();

  // Empties the write-ahead log once the store's writes pause: after
  // `quiet` without a commit of this store, a worker thread of the store
  // runs a truncating checkpoint with the store's lock held, without
  // waiting on any other connection. A checkpoint another program's
  // reader or writer keeps from finishing is tried again later, the wait
  // growing up to `kIdleCheckpointRetryMax`; a store whose file was
  // replaced is never checkpointed (the log by its name is the new file's):
  // the checkpoints then try again to empty the old file's own log, when
  // another connection kept that from being proved.
  // A file put in place by another program while the provider is idle then
  // meets no frame of the old one. Only for a store over a file; once.
  void start_idle_checkpoints(std::chrono::milliseconds quiet = kIdleCheckpointQuiet);
  // How many idle checkpoints finished (tests and benchmarks).
  std::uint64_t idle_checkpoints() const { return checkpoints_done_.load(std::memory_order_relaxed); }

  // The stop's closing (sqlite::StopClosable): the store's lock, its
  // readers' list and each reader's lock. A file found replaced by then
  // has its own log emptied as at a statement before the connection closes;
  // so has the file of a store that goes before the stop.
  bool try_hold_for_stop() override;
  void release_for_stop() override;
  bool close_held_for_stop() override;

  // A number no other store of this process had or will have: what a view
  // kept beside a store checks that it is still the same store (another
  // one may later stand at the same address).
  std::uint64_t serial() const { return serial_; }

  // The keeper of the record of which file the library's log was written
  // for (log_owner.hpp), over whose file layer the store's connection was
  // opened; its readers open through it too. Set only before the store is
  // shared.
  void keep_log_record(std::shared_ptr<LogOwner> owner);

  // The time source of the ids the store makes (the process-wide one unless
  // replaced). Replace it only before the store is shared.
  IdTimeSource& id_time() { return *id_time_; }
  void use_id_clock(std::shared_ptr<IdClock> clock) {
    id_time_ = std::make_shared<IdTimeSource>(std::move(clock));
  }

 private:
  std::optional<std::filesystem::path> path_;
  std::uint64_t serial_;
  std::shared_ptr<IdTimeSource> id_time_ = IdTimeSource::process_wide();
  BeginMode default_begin_;
  // With the store's lock held.
  sqlite::SqlResult<void> check_file_in_place();
  bool moved_from_path();
  void stop_writing();
  static int refuse_commit_when_replaced(void* store);
  // The write-ahead-log hook of the store's connection, after each commit:
  // notes the log's state (`own_log_`) and runs SQLite's automatic
  // checkpoint, which a hook of our own replaces.
  static int note_log_after_commit(void* store, sqlite3* db, const char* name, int frames);
  // With the store's lock held, once the file was found replaced: ends a
  // transaction left open, empties the old file's own log
  // (`settle_replaced_log`), then closes the connections to the old file
  // (the free readers' too), unless another connection keeps the proof
  // from being made for now: then the idle checkpoints try again
  // (`schedule_retry` when they are not the caller).
  void leave_replaced_file(bool schedule_retry);
  // Tries to empty the old file's own log (the first time, or again while
  // another connection held it) and says what it found; `at_stop` for the
  // last try.
  void settle_replaced_log(bool at_stop);
  // Closes the connection to the old file: a connection that refuses every
  // statement takes its place, so a caller still holding the store never
  // reaches a closed one.
  void close_connection_to_replaced_file();
  // Before the connection closes (at the stop, or when the store goes):
  // looks once more whether the file was replaced, settles its log, and
  // takes the hooks off the connection.
  void settle_before_close();
  // Whether the store's file keeps a rollback journal, not a write-ahead
  // log (the main store's own file, while in place).
  bool keeps_rollback_journal();
  // The store's file as SQLite names it (links resolved).
  std::filesystem::path file_name() const;
  // Notes a commit of this store for the idle checkpoints (any thread that
  // holds the store's lock).
  void note_commit();
  void run_idle_checkpoints();
  // One checkpoint; false when it could not finish.
  bool checkpoint_now();
  // Asks the idle checkpoints' thread for a passive checkpoint of the log
  // now (a commit that left it long); false when that thread does not run.
  bool ask_for_log_checkpoint();
  // The passive checkpoint that asks for, on a reader connection: neither
  // the store's lock nor the library's write lock is held meanwhile.
  void checkpoint_log_passively();

  std::atomic<bool> replaced_{false};
  bool reader_ = false;  // a concurrent reader of another store
  // Declared before every connection of the store, so that it outlives
  // them: they were opened through its file layer.
  std::shared_ptr<LogOwner> log_owner_;
  common::PoisonableMutex mutex_;
  sqlite::Connection connection_;  // guarded by mutex_
  // Statements of connection_ (guarded by mutex_); declared after it, so
  // they are finalized before it closes.
  sqlite::StatementCache statements_;
  std::mutex reader_mutex_;
  std::vector<std::unique_ptr<ZovStore>> readers_;  // guarded by reader_mutex_

  // The idle checkpoints. `checkpoint_mutex_` is taken after the store's
  // lock (a commit notes itself with it held), never before it.
  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_wake_;
  bool checkpoint_due_ = false;                                  // guarded by checkpoint_mutex_
  bool log_checkpoint_due_ = false;                              // guarded by checkpoint_mutex_
  bool checkpoint_stop_ = false;                                 // guarded by checkpoint_mutex_
  std::chrono::steady_clock::time_point checkpoint_at_;          // guarded by checkpoint_mutex_
  std::chrono::milliseconds checkpoint_quiet_{kIdleCheckpointQuiet};
  int busy_timeout_ms_ = kLibraryBusyTimeoutMs;
  std::atomic<bool> checkpoints_on_{false};
  // The log after this store's last commit or checkpoint (guarded by
  // mutex_).
  OwnLogMark own_log_;
  // Set when the file is found replaced, until the connection to the old
  // file is closed (guarded by mutex_).
  bool replaced_file_open_ = false;
  // Set when the file is found replaced, until the end of that hold (or the
  // checkpoint that found it) settles it (guarded by mutex_).
  bool leave_due_ = false;
  // What the tries to empty the old file's log found (guarded by mutex_).
  std::optional<LogVerdict> replaced_log_;
  std::atomic<std::uint64_t> checkpoints_done_{0};
  std::thread checkpointer_;
};

using ZovStorePtr = std::shared_ptr<ZovStore>;

// How a write transaction begins: "BEGIN IMMEDIATE" (every writer but two),
// or the connection's default begin statement.
enum class Begin { Immediate, ConnectionDefault };

// What a transaction body may ask of its transaction.
class Transaction {
 public:
  // End with ROLLBACK although the body succeeds (it found its answer
  // without writing, as a replayed command does).
  void discard() { discard_ = true; }
  bool discarded() const { return discard_; }

 private:
  bool discard_ = false;
};

// Whether a failure is another connection's lock met (SQLITE_BUSY or
// SQLITE_LOCKED, with any extended code).
bool is_busy(const ZovStoreError& error);

namespace detail {
sqlite::SqlResult<void> begin_transaction(ZovStore::Locked& locked, Begin begin);
sqlite::SqlResult<void> begin_transaction_now(ZovStore::Locked& locked);
// ROLLBACK when the connection is still inside a transaction; its own
// failure is ignored (the first error is the one reported).
void rollback_if_open(ZovStore::Locked& locked);
// COMMIT; when it fails, ROLLBACK while the connection is still in the
// transaction, and the commit's error is returned.
ZovResult<void> commit_or_roll_back(ZovStore::Locked& locked);
}  // namespace detail

// A read transaction held for a series of statements (unless the caller
// holds one), so that they all see the database as one commit left it; a
// statement outside one also takes and drops the read lock of the file on
// its own, which costs more than finding a row by its key. Ended by
// ROLLBACK when it goes.
class ReadTransaction {
 public:
  explicit ReadTransaction(ZovStore::Locked& locked) : locked_(locked) {}
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction() {
    if (begun_) detail::rollback_if_open(locked_);
  }
  ZovResult<void> begin() {
    if (locked_->in_transaction()) return ok;
    if (auto begun = locked_->execute("BEGIN DEFERRED"); !begun) return Err(ZovStoreError(std::move(begun).error()));
    begun_ = true;
    return ok;
  }

 private:
  ZovStore::Locked& locked_;
  bool begun_ = false;
};

// A write transaction held for a check and the act it guards (a file's
// claims read again and the file deleted): the store's connection taken,
// then "BEGIN IMMEDIATE", which waits on the library's busy timeout for
// another connection's writer and then keeps every other writer, of any
// process, from committing until it ends. Ended by ROLLBACK when it goes
// uncommitted. Hold it for the check and the act only.
class WriteTransaction {
 public:
  explicit WriteTransaction(ZovStore& store) : locked_(store) {}
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction() {
    if (!begun_) return;
    detail::rollback_if_open(locked_);
    meter_.finish(locked_->handle(), false);
  }
  // Refused when the library file was replaced (ZovStore::file_replaced).
  ZovResult<void> begin() {
    if (auto begun = detail::begin_transaction(locked_, Begin::Immediate); !begun) {
      return Err(ZovStoreError(std::move(begun).error()));
    }
    begun_ = true;
    meter_.start(locked_->handle());
    return ok;
  }
  // "BEGIN IMMEDIATE" without waiting: busy at once (`is_busy`) while
  // another connection holds the library's write lock, so that the caller
  // waits for it with the store's lock let go.
  ZovResult<void> begin_now() {
    if (auto begun = detail::begin_transaction_now(locked_); !begun) {
      return Err(ZovStoreError(std::move(begun).error()));
    }
    begun_ = true;
    meter_.start(locked_->handle());
    return ok;
  }
  ZovResult<void> commit() {
    begun_ = false;
    meter_.commit_starts();
    auto committed = detail::commit_or_roll_back(locked_);
    meter_.finish(locked_->handle(), committed.has_value());
    return committed;
  }
  ZovStore::Locked& locked() { return locked_; }

 private:
  ZovStore::Locked locked_;
  bool begun_ = false;
  // What the hold is spent on (write_holds.hpp).
  detail::HoldMeter meter_;
};

// Runs `body(Transaction&)` (returning a ZovResult) inside one transaction
// on the held connection: COMMIT when it succeeds, else ROLLBACK while the
// connection is still in a transaction, the first error returned. A failed
// COMMIT is returned and rolled back the same way.
template <class Body>
auto run_transaction(ZovStore::Locked& locked, Begin begin, Body&& body)
    -> decltype(body(std::declval<Transaction&>())) {
  if (auto begun = detail::begin_transaction(locked, begin); !begun) {
    return Err(ZovStoreError(std::move(begun).error()));
  }
  Transaction transaction;
  auto result = body(transaction);
  if (result && !transaction.discarded()) {
    KIV_TRY_VOID(detail::commit_or_roll_back(locked));
    return result;
  }
  detail::rollback_if_open(locked);
  return result;
}

// The count a "SELECT count(*) FROM ..." statement answers on the held
// connection, as room to reserve before a whole-table read: a hint only
// (rows may come or go before the read), zero when it answers none.
ZovResult<std::size_t> read_count_hint(ZovStore::Locked& locked, const char* count_sql);

}  // namespace kiv::zov_store
