#include "zov-store/zov_store.hpp"

#include <atomic>

#include <sqlite3.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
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

ZovStore::ZovStore(sqlite::Connection connection, std::optional<std::filesystem::path> path,
                   BeginMode default_begin)
    : path_(std::move(path)), serial_(next_store_serial()), default_begin_(default_begin),
      connection_(std::move(connection)) {
  if (path_) sqlite3_commit_hook(connection_.handle(), &ZovStore::refuse_commit_when_replaced, this);
}

ZovStore::~ZovStore() {
  if (path_ && connection_.handle() != nullptr) sqlite3_commit_hook(connection_.handle(), nullptr, nullptr);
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
  // One line for the store; its readers find it for themselves, silently.
  if (replaced_.exchange(true, std::memory_order_acq_rel) || reader_) return;
  // SQLite itself runs no checkpoint when it closes a connection whose file
  // moved, so the log stays as the new file's writers left it.
  (void)common::write_standard_stream(
      common::StandardStream::Error,
      fmt::format("KIV provider: the library file {} was replaced or removed while in use; nothing more is read "
                  "from it or written to it until the provider is restarted\n",
                  common::path_to_utf8(*path_)));
}

sqlite::SqlResult<void> ZovStore::check_file_in_place() {
  if (!path_) return ok;
  if (!replaced_.load(std::memory_order_acquire) && moved_from_path()) stop_writing();
  if (!replaced_.load(std::memory_order_acquire)) return ok;
  return Err(sqlite::SqliteError{
      SQLITE_READONLY_DBMOVED,
      fmt::format("the library file {} was replaced or removed while in use: nothing more is read from it or "
                  "written to it until the provider is restarted",
                  common::path_to_utf8(*path_))});
}

int ZovStore::refuse_commit_when_replaced(void* store) {
  // Runs inside a statement of the store's connection, so with its lock
  // held; a non-zero answer turns the commit into a rollback.
  return static_cast<ZovStore*>(store)->check_file_in_place() ? 0 : 1;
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
    auto connection =
        sqlite::Connection::open(common::path_to_utf8(*path_), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!connection) break;
    if (!connection->set_busy_timeout(kLibraryBusyTimeoutMs) || !set_library_page_cache(*connection) ||
        !connection->execute("PRAGMA query_only = ON")) {
      break;
    }
    // With the path, so that it too finds its file replaced on its own.
    auto reader = std::make_unique<ZovStore>(std::move(connection).value(), path_, default_begin_);
    reader->id_time_ = id_time_;
    reader->reader_ = true;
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
