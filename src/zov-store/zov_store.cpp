#include "zov-store/zov_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include <sqlite3.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "zov-store/watching_vfs.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kiv::zov_store {

ZovStoreError ZovStoreError::json(std::string message) {
  ZovStoreError e;
  e.kind = Kind::Json;
  e.detail = std::move(message);
  return e;
}

ZovStoreError ZovStoreError::unsupported_format(std::string found) {
  ZovStoreError e;
  e.kind = Kind::UnsupportedFormat;
  e.detail = std::move(found);
  return e;
}

ZovStoreError ZovStoreError::rejected(std::string_view reason) {
  ZovStoreError e;
  e.kind = Kind::Rejected;
  e.detail = std::string(reason);
  return e;
}

ZovStoreError ZovStoreError::invalid_observation(std::string_view reason) {
  ZovStoreError e;
  e.kind = Kind::InvalidObservation;
  e.detail = std::string(reason);
  return e;
}

ZovStoreError ZovStoreError::unknown_local_artifact(std::string artifact) {
  ZovStoreError e;
  e.kind = Kind::UnknownLocalArtifact;
  e.detail = std::move(artifact);
  return e;
}

ZovStoreError ZovStoreError::unobserved_target(std::string product_id) {
  ZovStoreError e;
  e.kind = Kind::UnobservedTarget;
  e.detail = std::move(product_id);
  return e;
}

ZovStoreError ZovStoreError::unknown_warehouse_item(std::string item_id) {
  ZovStoreError e;
  e.kind = Kind::UnknownWarehouseItem;
  e.detail = std::move(item_id);
  return e;
}

ZovStoreError ZovStoreError::invalid_transition(std::string artifact, std::string from,
                                                std::string to) {
  ZovStoreError e;
  e.kind = Kind::InvalidTransition;
  e.detail = std::move(artifact);
  e.value = std::move(from);
  e.to_state = std::move(to);
  return e;
}

ZovStoreError ZovStoreError::corrupt_value(std::string_view field, std::string value) {
  ZovStoreError e;
  e.kind = Kind::CorruptValue;
  e.detail = std::string(field);
  e.value = std::move(value);
  return e;
}

std::string ZovStoreError::to_string() const {
  switch (kind) {
    case Kind::Database:
      return "ZOV store failed: " + detail;
    case Kind::Json:
      return "ZOV store JSON failed: " + detail;
    case Kind::UnsupportedFormat:
      return "unsupported ZOV format " + detail;
    case Kind::Rejected:
      return "invalid download event: " + detail;
    case Kind::InvalidObservation:
      return "invalid product observation: " + detail;
    case Kind::UnknownLocalArtifact:
      return "unknown local artifact " + detail;
    case Kind::UnobservedTarget:
      return "artifact mapping target " + detail + " was never observed by the pipeline";
    case Kind::UnknownWarehouseItem:
      return "unknown warehouse item " + detail;
    case Kind::InvalidTransition:
      return "artifact " + detail + " cannot transition from " + value + " to " + to_state;
    case Kind::CorruptValue:
      return "invalid persisted " + detail + ": " + value;
  }
  return detail;
}

namespace {

std::uint64_t next_store_serial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

ZovStore::Locked::Locked(ZovStore& store) : store_(store), guard_(store.mutex_) {
  // A holder that left while an exception unwound may have stopped between
  // two statements of a transaction: the connection's state is unknown.
  if (guard_.poisoned()) fatal("SQLite connection poisoned");
}

ZovStore::Locked::Locked(ZovStore& store, std::try_to_lock_t) : store_(store), guard_(store.mutex_, std::try_to_lock) {
  if (guard_.owns() && guard_.poisoned()) fatal("SQLite connection poisoned");
}

ZovStore::Locked::~Locked() {
  // Runs before the guard lets go. Statements of this hold are gone by
  // now (they were taken after it); one left while an exception unwinds is
  // settled by a later hold.
  if (guard_.owns() && store_.leave_due_ && std::uncaught_exceptions() == 0) store_.leave_replaced_file(true);
}

ZovStore::ZovStore(sqlite::Connection connection, std::optional<std::filesystem::path> path,
                   BeginMode default_begin)
    : path_(std::move(path)), serial_(next_store_serial()), default_begin_(default_begin),
      connection_(std::move(connection)) {
  if (path_) {
    sqlite3_commit_hook(connection_.handle(), &ZovStore::refuse_commit_when_replaced, this);
    sqlite3_wal_hook(connection_.handle(), &ZovStore::note_log_after_commit, this);
  }
}

ZovStore::~ZovStore() {
  if (checkpointer_.joinable()) {
    {
      std::lock_guard hold(checkpoint_mutex_);
      checkpoint_stop_ = true;
    }
    checkpoint_wake_.notify_one();
    checkpointer_.join();
  }
  // The readers hold no read mark: nothing uses them any more.
  settle_before_close();
  if (reader_ || !path_) return;
  // Closed here rather than by the members' destruction, for the look at
  // what the close leaves beside the file.
  const bool rollback = keeps_rollback_journal();
  readers_.clear();
  statements_.clear();
  if (log_owner_) log_owner_->detach();
  if (connection_.close() && rollback) remove_stale_log_files(file_name());
}

bool ZovStore::keeps_rollback_journal() {
  if (reader_ || !path_ || replaced_.load(std::memory_order_acquire) || connection_.handle() == nullptr) return false;
  auto mode = connection_.prepare("PRAGMA main.journal_mode");
  if (!mode) return false;
  auto row = mode->step();
  if (!row || !*row) return false;
  auto text = mode->column_text(0);
  return text && *text != "wal";
}

std::filesystem::path ZovStore::file_name() const {
  if (log_owner_) return log_owner_->library();
  return common::path_from_utf8(sqlite_full_name(common::path_to_utf8(*path_)));
}

void ZovStore::start_idle_checkpoints(std::chrono::milliseconds quiet) {
  if (!path_ || reader_ || checkpointer_.joinable()) return;
  checkpoint_quiet_ = quiet;
  try {
    checkpointer_ = std::thread([this] { run_idle_checkpoints(); });
  } catch (const std::exception&) {
    // Without the thread the log is emptied when the store closes.
    return;
  }
  checkpoints_on_.store(true, std::memory_order_release);
}

void ZovStore::note_commit() {
  if (!checkpoints_on_.load(std::memory_order_acquire)) return;
  bool wake = false;
  {
    std::lock_guard hold(checkpoint_mutex_);
    wake = !checkpoint_due_;
    checkpoint_due_ = true;
    checkpoint_at_ = std::chrono::steady_clock::now() + checkpoint_quiet_;
  }
  // A thread already waiting for a due checkpoint finds the later time when
  // it wakes: only the first commit of a burst wakes it.
  if (wake) checkpoint_wake_.notify_one();
}

void ZovStore::run_idle_checkpoints() {
  std::chrono::milliseconds retry = checkpoint_quiet_;
  std::unique_lock lock(checkpoint_mutex_);
  while (!checkpoint_stop_) {
    if (log_checkpoint_due_) {
      log_checkpoint_due_ = false;
      lock.unlock();
      checkpoint_log_passively();
      lock.lock();
      continue;
    }
    if (!checkpoint_due_) {
      checkpoint_wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < checkpoint_at_) {
      checkpoint_wake_.wait_until(lock, checkpoint_at_);
      continue;
    }
    checkpoint_due_ = false;
    // The store's lock is taken without this one held: a commit takes them
    // the other way round.
    lock.unlock();
    const bool finished = checkpoint_now();
    lock.lock();
    if (finished) {
      retry = checkpoint_quiet_;
      continue;
    }
    if (!checkpoint_due_) {
      checkpoint_due_ = true;
      checkpoint_at_ = std::chrono::steady_clock::now() + retry;
    }
    retry = std::min(retry * 2, kIdleCheckpointRetryMax);
  }
}

bool ZovStore::checkpoint_now() {
  Locked locked(*this);
  sqlite3* db = connection_.handle();
  if (db == nullptr) return true;
  // A replaced file is never checkpointed: the log by its name may hold
  // the new file's frames, which would be written into the old file and
  // then dropped from the log. Its own log is emptied instead, once that
  // can be proved; while another connection keeps the proof from being
  // made, this is tried again later.
  if (!check_file_in_place()) {
    if (replaced_file_open_) leave_replaced_file(false);
    return replaced_log_ != LogVerdict::InUse;
  }
  // Never waits on another connection: a reader or writer of another
  // program (or of this one) that keeps the checkpoint from finishing makes
  // it fail at once, to be tried again later.
  sqlite3_busy_timeout(db, 0);
  int log_frames = 0;
  int checkpointed = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &checkpointed);
  sqlite3_busy_timeout(db, busy_timeout_ms_);
  if (rc != SQLITE_OK) return false;
  // -1: not in write-ahead-log mode, nothing to empty.
  if (log_frames >= 0) {
    own_log_ = OwnLogMark::empty();
    checkpoints_done_.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

bool ZovStore::ask_for_log_checkpoint() {
  if (!checkpoints_on_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard hold(checkpoint_mutex_);
    if (checkpoint_stop_) return false;
    log_checkpoint_due_ = true;
  }
  checkpoint_wake_.notify_one();
  return true;
}

void ZovStore::checkpoint_log_passively() {
  // A passive checkpoint waits for no connection: it copies what no reader
  // still needs and leaves the rest to the next one. A replaced file is
  // never checkpointed (see checkpoint_now); the reader tells by its own
  // file whether it still reads the one at the path.
  ZovStore* reader = concurrent_reader();
  if (reader == nullptr) return;
  Locked locked(*reader);
  sqlite3* db = reader->connection_.handle();
  if (db == nullptr || replaced_.load(std::memory_order_acquire) || reader->moved_from_path()) return;
  (void)sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool ZovStore::try_hold_for_stop() {
  if (!reader_mutex_.try_lock()) return false;
  std::size_t taken = 0;
  for (; taken < readers_.size(); ++taken) {
    if (!readers_[taken]->mutex_.try_lock()) break;
  }
  if (taken == readers_.size() && mutex_.try_lock()) return true;
  while (taken > 0) readers_[--taken]->mutex_.unlock();
  reader_mutex_.unlock();
  return false;
}

void ZovStore::release_for_stop() {
  mutex_.unlock();
  for (auto it = readers_.rbegin(); it != readers_.rend(); ++it) (*it)->mutex_.unlock();
  reader_mutex_.unlock();
}

bool ZovStore::close_held_for_stop() {
  bool closed = true;
  // The readers first: the last connection to close runs the checkpoint,
  // and a reader's read mark would keep a replaced file's log from being
  // proved this store's own.
  for (auto& reader : readers_) {
    reader->statements_.clear();
    closed = reader->connection_.close() && closed;
  }
  settle_before_close();
  statements_.clear();
  if (log_owner_ && !reader_) log_owner_->detach();
  const bool rollback = keeps_rollback_journal();
  if (!connection_.close()) return false;
  // SQLite leaves an empty log and its index beside a file in rollback
  // mode (from a time a log was beside it): nothing uses them.
  if (rollback) remove_stale_log_files(file_name());
  return closed;
}

void ZovStore::settle_before_close() {
  if (!path_ || connection_.handle() == nullptr) return;
  if (!reader_) {
    // The last look: a file replaced since the last statement is found
    // here, and its own log emptied before the connection closes.
    if (!replaced_.load(std::memory_order_acquire) && moved_from_path()) stop_writing();
    if (replaced_file_open_) {
      if (connection_.in_transaction()) (void)connection_.execute("ROLLBACK");
      settle_replaced_log(true);
    }
  }
  sqlite3_commit_hook(connection_.handle(), nullptr, nullptr);
  sqlite3_wal_hook(connection_.handle(), nullptr, nullptr);
}

bool ZovStore::moved_from_path() {
  // SQLite compares the file it holds open with what the path names now
  // (on POSIX the inode). Where its file layer cannot tell, the file counts
  // as in place, as SQLite itself takes it: on Windows SQLite opens the file
  // without delete sharing, so no rename can replace it while it is open.
  int moved = 0;
  if (sqlite3_file_control(connection_.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

void ZovStore::stop_writing() {
  if (replaced_.exchange(true, std::memory_order_acq_rel)) return;
  // The log and the connections are settled at the end of this hold
  // (`Locked::~Locked`), out of the statement that found the file moved.
  replaced_file_open_ = true;
  leave_due_ = true;
}

namespace {

// What the line about a replaced library file says of its log.
std::string log_state_text(const std::string& log, LogVerdict verdict, const std::string& detail, bool last_try,
                           bool own_frames) {
  const std::string why = detail.empty() ? "" : fmt::format(" ({})", detail);
  if (!own_frames && verdict == LogVerdict::InUse) {
    return fmt::format("its log {} holds nothing of this provider's, but another connection uses its index, which "
                       "still gives the old file's size, so the index is left as it is{}",
                       log, last_try ? "" : " for now: it is reset once that connection lets go");
  }
  switch (verdict) {
    case LogVerdict::Emptied:
      return fmt::format("its log {} held only this provider's last writes to the old file and was emptied, so the "
                         "new file meets none of them{}",
                         log, why);
    case LogVerdict::NoneOfOurs:
      return fmt::format("its log {} held nothing of the old file", log);
    case LogVerdict::WrittenByAnother:
      return fmt::format("its log {} was written by another connection since this provider's last write{}, so it is "
                         "left as it is: it may still hold this provider's last writes to the old file, which belong "
                         "with the old file, not with the new one",
                         log, why);
    case LogVerdict::InUse:
      return fmt::format("its log {} may still hold this provider's last writes to the old file, but another "
                         "connection reads or writes through it, so it is left as it is{}: those writes belong with "
                         "the old file, not with the new one",
                         log, last_try ? "" : " for now");
    case LogVerdict::Failed:
      return fmt::format("its log {} may still hold this provider's last writes to the old file and could not be "
                         "emptied{}: they belong with the old file, not with the new one",
                         log, why);
  }
  return {};
}

// A connection that refuses every statement ("not authorized").
int refuse_everything(void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; }

}  // namespace

void ZovStore::settle_replaced_log(bool at_stop) {
  if (reader_ || (replaced_log_ && *replaced_log_ != LogVerdict::InUse)) return;
  const bool first = !replaced_log_;
  const LogEmptying found = empty_log_if_only_own(connection_.handle(), *path_, own_log_);
  const bool own_frames = own_log_.state == OwnLogMark::State::Frames;
  replaced_log_ = found.verdict;
  // A log that held this store's frames and was not emptied by it may still
  // hold them (or another connection may have carried them into the new
  // file): the next start checks the file before it serves it.
  if (log_owner_) {
    log_owner_->note_replaced_log(own_frames && found.verdict != LogVerdict::Emptied);
  }
  const std::string file = common::path_to_utf8(*path_);
  const std::string log = file + "-wal";
  std::string line;
  if (first) {
    line = fmt::format("KIV provider: the library file {} was replaced or removed while in use; nothing more is read "
                       "from it or written to it until the provider is restarted; {}\n",
                       file, log_state_text(log, found.verdict, found.detail, at_stop, own_frames));
  } else if (found.verdict != LogVerdict::InUse || at_stop) {
    line = fmt::format("KIV provider: the library file {} was replaced earlier; {}\n", file,
                       log_state_text(log, found.verdict, found.detail, at_stop, own_frames));
  }
  if (!line.empty()) (void)common::write_standard_stream(common::StandardStream::Error, line);
}

void ZovStore::leave_replaced_file(bool schedule_retry) {
  leave_due_ = false;
  // A transaction of a replaced file never commits.
  if (connection_.in_transaction()) (void)connection_.execute("ROLLBACK");
  settle_replaced_log(false);
  if (replaced_log_ == LogVerdict::InUse) {
    // The connection stays while another connection holds the log: its
    // locks on the log's index are how a later try proves the log its own.
    // The idle checkpoints try again (each retry waiting longer), and the
    // stop last.
    if (schedule_retry && checkpoints_on_.load(std::memory_order_acquire)) {
      {
        std::lock_guard hold(checkpoint_mutex_);
        if (!checkpoint_due_) {
          checkpoint_due_ = true;
          checkpoint_at_ = std::chrono::steady_clock::now() + checkpoint_quiet_;
        }
      }
      checkpoint_wake_.notify_one();
    }
    return;
  }
  if (!reader_ && reader_mutex_.try_lock()) {
    // A reader some thread uses now finds the file replaced for itself and
    // closes at the end of that thread's hold.
    for (auto& reader : readers_) {
      if (!reader->mutex_.try_lock()) continue;
      reader->replaced_.store(true, std::memory_order_release);
      if (reader->connection_.in_transaction()) (void)reader->connection_.execute("ROLLBACK");
      reader->close_connection_to_replaced_file();
      reader->mutex_.unlock();
    }
    reader_mutex_.unlock();
  }
  close_connection_to_replaced_file();
}

void ZovStore::close_connection_to_replaced_file() {
  auto refusing = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!refusing) return;  // the old connection stays, refused by the checks alone
  sqlite3_set_authorizer(refusing->handle(), &refuse_everything, nullptr);
  statements_.clear();
  if (connection_.handle() != nullptr) {
    sqlite3_commit_hook(connection_.handle(), nullptr, nullptr);
    sqlite3_wal_hook(connection_.handle(), nullptr, nullptr);
  }
  if (log_owner_ && !reader_) log_owner_->detach();
  (void)connection_.close();
  connection_ = std::move(refusing).value();
  replaced_file_open_ = false;
  leave_due_ = false;
}

namespace {

sqlite::SqliteError replaced_file_error(const std::filesystem::path& path) {
  return sqlite::SqliteError{
      SQLITE_READONLY_DBMOVED,
      fmt::format("the library file {} was replaced or removed while in use: nothing more is read from it or "
                  "written to it until the provider is restarted",
                  common::path_to_utf8(path))};
}

}  // namespace

sqlite::SqlResult<void> ZovStore::check_file_in_place() {
  if (!path_) return ok;
  if (!replaced_.load(std::memory_order_acquire) && moved_from_path()) stop_writing();
  if (!replaced_.load(std::memory_order_acquire)) return ok;
  return Err(replaced_file_error(*path_));
}

std::optional<sqlite::SqlResult<void>> ZovStore::check_file_in_place_if_free() {
  if (!path_) return sqlite::SqlResult<void>(ok);
  if (file_replaced()) return sqlite::SqlResult<void>(Err(replaced_file_error(*path_)));
  Locked locked(*this, std::try_to_lock);
  if (!locked.owns()) return std::nullopt;
  return locked.check_file_in_place();
}

int ZovStore::refuse_commit_when_replaced(void* store) {
  // Runs inside a statement of the store's connection, so with its lock
  // held; a non-zero answer turns the commit into a rollback.
  auto* self = static_cast<ZovStore*>(store);
  if (!self->check_file_in_place()) return 1;
  if (self->log_owner_ && !self->reader_) {
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(self->connection_.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK) {
      self->log_owner_->before_commit(log);
    }
  }
  self->note_commit();
  return 0;
}

int ZovStore::note_log_after_commit(void* store, sqlite3* db, const char* name, int frames) {
  // Runs inside the statement that committed, so with the store's lock
  // held, after the commit's frames are in the log.
  auto* self = static_cast<ZovStore*>(store);
  if (std::strcmp(name, "main") == 0) self->own_log_ = mark_after_commit(db, frames, self->own_log_);
  // SQLite's own automatic checkpoint, which this hook replaces; none of
  // a replaced file (its log by the name may be the new file's).
  if (frames >= kLibraryAutoCheckpointFrames && !self->replaced_.load(std::memory_order_acquire)) {
    const bool asked = std::strcmp(name, "main") == 0 && frames < kLibraryInlineCheckpointFrames &&
                       self->ask_for_log_checkpoint();
    if (!asked) {
      detail::note_commit_checkpoint();
      (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }
  return SQLITE_OK;
}

void ZovStore::keep_log_record(std::shared_ptr<LogOwner> owner) {
  log_owner_ = std::move(owner);
  if (!log_owner_ || !path_) return;
  // The file the connection holds is the one at the name while it has not
  // moved (SQLite compares the two).
  sqlite3_file* database = nullptr;
  if (sqlite3_file_control(connection_.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &database) != SQLITE_OK) {
    database = nullptr;
  }
  log_owner_->attach(!moved_from_path(), database == nullptr ? nullptr : unwatched_file(database));
}

ZovStore* ZovStore::concurrent_reader() {
  auto readers = concurrent_readers(1);
  return readers.empty() ? nullptr : readers.front();
}

std::vector<ZovStore*> ZovStore::concurrent_readers(std::size_t count) {
  std::lock_guard hold(reader_mutex_);
  // A replaced file is not opened again: the name leads to the new file.
  while (readers_.size() < count && path_ && !reader_ && !file_replaced()) {
    // Opened as the store itself was (never created, never a URI); the
    // connection only reads.
    auto connection = sqlite::Connection::open(common::path_to_utf8(*path_), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                               log_owner_ ? log_owner_->vfs_name() : nullptr);
    if (!connection) break;
    if (!connection->set_busy_timeout(kLibraryBusyTimeoutMs) || !set_library_page_cache(*connection) ||
        !connection->execute("PRAGMA query_only = ON")) {
      break;
    }
    // With the path, so that it too finds its file replaced on its own.
    auto reader = std::make_unique<ZovStore>(std::move(connection).value(), path_, default_begin_);
    reader->id_time_ = id_time_;
    reader->reader_ = true;
    reader->log_owner_ = log_owner_;
    readers_.push_back(std::move(reader));
  }
  std::vector<ZovStore*> out;
  for (std::size_t i = 0; i < readers_.size() && i < count; ++i) out.push_back(readers_[i].get());
  return out;
}

ZovResult<std::size_t> read_count_hint(ZovStore::Locked& locked, const char* count_sql) {
  KIV_TRY(auto count, locked.cached(count_sql));
  KIV_TRY(const bool counted, count->step());
  if (!counted) return std::size_t{0};
  KIV_TRY(const std::int64_t n, count->column_int64(0));
  return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
}

bool is_busy(const ZovStoreError& error) {
  if (error.kind != ZovStoreError::Kind::Database) return false;
  const int primary = error.sqlite_code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace detail {

sqlite::SqlResult<void> begin_transaction(ZovStore::Locked& locked, Begin begin) {
  KIV_TRY_VOID(locked.check_file_in_place());
  if (begin == Begin::Immediate) return locked->execute("BEGIN IMMEDIATE");
  switch (locked.default_begin()) {
    case BeginMode::Immediate:
      return locked->execute("BEGIN IMMEDIATE");
    case BeginMode::Exclusive:
      return locked->execute("BEGIN EXCLUSIVE");
    case BeginMode::Deferred:
      break;
  }
  return locked->execute("BEGIN DEFERRED");
}

sqlite::SqlResult<void> begin_transaction_now(ZovStore::Locked& locked) {
  KIV_TRY_VOID(locked.check_file_in_place());
  sqlite3* db = locked->handle();
  sqlite3_busy_timeout(db, 0);
  auto begun = locked->execute("BEGIN IMMEDIATE");
  sqlite3_busy_timeout(db, locked.busy_timeout_ms());
  return begun;
}

void rollback_if_open(ZovStore::Locked& locked) {
  if (locked->in_transaction()) (void)locked->execute("ROLLBACK");
}

ZovResult<void> commit_or_roll_back(ZovStore::Locked& locked) {
  if (auto committed = locked->execute("COMMIT"); !committed) {
    rollback_if_open(locked);
    return Err(ZovStoreError(std::move(committed).error()));
  }
  return ok;
}

}  // namespace detail

}  // namespace kiv::zov_store
