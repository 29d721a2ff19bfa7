#include "orchestrator/sqlite_task_store/task_store.hpp"

#include <sqlite3.h>

#include <exception>
#include <string_view>
#include <system_error>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/sqlite_task_store/schema.hpp"
#include "orchestrator/sqlite_task_store/task_mentions.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Read-write, create when missing, URI file names (the legacy import attaches
// a read-only "file:" URI on this connection), no SQLite-side mutex (the
// store's own mutex serialises every use).
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

TaskStoreError file_system_error(const std::error_code& ec) {
  return TaskStoreError(sqlite::SqliteError{0, ec.message()});
}

// Creates an empty database file readable and writable by its owner only
// (on POSIX; on Windows it inherits the folder's access rights). SQLite gives
// the -wal and -shm files the permissions of the database file, so they are
// private too. An existing file is left as it is.
StoreResult<void> create_private_file(const fs::path& path) {
  auto created = common::File::open(
      path, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateNew, .mode = 0600});
  if (created || created.error() == std::errc::file_exists) return ok;
  return Err(file_system_error(created.error()));
}

// The name handed to sqlite3_open_v2. With URI names enabled, a name that
// begins "file:" would be read as a URI (query parameters and all); a
// relative path of that spelling is opened as the plain file it names.
std::string open_name(const fs::path& path) {
  std::string name = common::path_to_utf8(path);
  if (std::string_view(name).substr(0, 5) == "file:") name.insert(0, "./");
  return name;
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

StoreResult<std::string> read_text_pragma(sqlite::Connection& connection, const char* sql) {
  KIV_TRY(sqlite::Statement statement, connection.prepare(sql));
  KIV_TRY(const bool row, statement.step());
  if (!row) return Err(TaskStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(std::string text, statement.column_text(0));
  return text;
}

StoreResult<std::int64_t> read_user_version(sqlite::Connection& connection) {
  KIV_TRY(sqlite::Statement statement, connection.prepare("PRAGMA user_version"));
  KIV_TRY(const bool row, statement.step());
  if (!row) return Err(TaskStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(const std::int64_t version, statement.column_int64(0));
  return version;
}

// One schema step: the script and the new user_version in one transaction.
StoreResult<void> run_schema_step(sqlite::Connection& connection, const char* script,
                                  const char* set_version) {
  return with_write_transaction(connection, [&](WriteTransaction&) -> StoreResult<void> {
    KIV_TRY_VOID(connection.execute_batch(script));
    KIV_TRY_VOID(connection.execute(set_version));
    return ok;
  });
}

}  // namespace

// --- TaskStore ---------------------------------------------------------------

TaskStore::TaskStore(std::optional<fs::path> file_path, sqlite::Connection connection)
    : file_path_(std::move(file_path)), connection_(std::move(connection)) {}

TaskStore::Locked::Locked(TaskStore& store)
    : store_(store), lock_(store.mutex_), connection_(&store.connection_), uncaught_at_entry_(std::uncaught_exceptions()) {}

TaskStore::Locked::Locked(TaskStore& store, Reading)
    : store_(store), connection_(nullptr), uncaught_at_entry_(std::uncaught_exceptions()) {
  const TaskMentionSink* sink = current_task_mention_sink();
  if (store.reader_ && (sink == nullptr || sink->releases_on_its_thread())) {
    lock_ = std::unique_lock<std::mutex>(store.reader_mutex_);
    connection_ = &*store.reader_;
  } else {
    lock_ = std::unique_lock<std::mutex>(store.mutex_);
    connection_ = &store.connection_;
  }
}

TaskStore::Locked::~Locked() noexcept {
  if (std::uncaught_exceptions() > uncaught_at_entry_) fatal("SQLite connection poisoned");
}

void TaskStore::open_reader() {
  if (!file_path_ || reader_) return;
  // Never created, never a URI; the connection only reads. A busy wait as
  // long as the first connection's covers another program's checkpoint.
  auto opened = sqlite::Connection::open(open_name(*file_path_), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!opened) return;
  if (!opened->set_busy_timeout(kBusyTimeoutMs) || !opened->execute("PRAGMA query_only = ON")) return;
  reader_ = std::move(opened).value();
}

bool TaskStore::try_hold_for_stop() {
  if (!mutex_.try_lock()) return false;
  if (!reader_mutex_.try_lock()) {
    mutex_.unlock();
    return false;
  }
  return true;
}

void TaskStore::release_for_stop() {
  reader_mutex_.unlock();
  mutex_.unlock();
}

bool TaskStore::close_held_for_stop() {
  // The reader first: the first connection's close, the last one, folds the
  // log into the file as before.
  const bool reader_closed = !reader_ || reader_->close();
  return connection_.close() && reader_closed;
}

void rollback_quietly(sqlite::Connection& connection) {
  if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
}

// --- open and migrate --------------------------------------------------------

namespace {

// Whether a log with something SQLite would read lies beside `database`:
// every stop that ends normally removes it, so one there was left by a kill,
// a crash or a power loss.
bool log_left_beside(const fs::path& database) {
  fs::path log = database;
  log += "-wal";
  auto entry = common::entry_identity(log);
  return entry && entry->kind == common::FileKind::Regular && entry->size >= 32;
}

// The check of a file a stop that did not end normally left with its log:
// what it found, if anything (a check that cannot read the file finds that).
// A check that could not run for another reason (another program's lock
// held past the busy timeout, no memory) is that failure.
StoreResult<std::optional<std::string>> damage_found(sqlite::Connection& connection) {
  auto damage = sqlite::quick_check(connection);
  if (damage) return std::move(damage).value();
  if (sqlite::is_unreadable_file(damage.error())) return std::optional<std::string>(damage.error().message);
  return Err(TaskStoreError(std::move(damage).error()));
}

// The refusal of a file that failed its check, naming its log and index.
TaskStoreError damaged_file_error(const fs::path& database, const std::string& found) {
  fs::path log = database;
  log += "-wal";
  fs::path index = database;
  index += "-shm";
  const auto entry = common::entry_identity(log);
  const std::string size = entry ? " (" + std::to_string(entry->size) + " bytes)" : "";
  return TaskStoreError(sqlite::SqliteError{
      SQLITE_CORRUPT,
      "the task database " + common::path_to_utf8(database) +
          " failed its check at start (a log was beside it: the last stop did not end normally): " + found +
          "; the start is refused before anything is written into it, and the file and its log " +
          common::path_to_utf8(log) + size +
          " are left as they were found: the log may hold the last commits, so keep the two together for a repair "
          "(a repaired file put in place with no log beside it opens), or move the file away with its log and " +
          common::path_to_utf8(index) + " to start with an empty task database"});
}

}  // namespace

StoreResult<TaskStorePtr> open_task_store(const fs::path& path) {
  const fs::path owned = path;
  if (owned.has_parent_path()) {
    auto folders = common::create_private_directories(owned.parent_path());
    if (!folders) return Err(TaskStoreError(sqlite::SqliteError{0, folders.error().message}));
  }
  KIV_TRY_VOID(create_private_file(owned));
  const bool log_left = log_left_beside(owned);
  KIV_TRY(sqlite::Connection connection, sqlite::Connection::open(open_name(owned), kOpenFlags));
  // Until the file has been read and found to be a task database of ours,
  // closing the connection writes nothing of the log beside it into the
  // file: a file that cannot be read is left, with its log, as it was.
  KIV_TRY_VOID(connection.set_checkpoint_on_close(false));
  if (log_left) {
    // A file found damaged is written by nobody: the check comes before
    // every statement that may write (the journal mode, a schema step, the
    // live tasks' index, and whatever the caller does next). It only reads
    // the file and the log beside it.
    KIV_TRY_VOID(connection.set_busy_timeout(kBusyTimeoutMs));
    KIV_TRY(const std::optional<std::string> damage, damage_found(connection));
    if (damage) return Err(damaged_file_error(owned, *damage));
  }
  auto store = std::make_shared<TaskStore>(owned, std::move(connection));
  if (auto initialized = initialize_task_database(*store); !initialized) {
    TaskStoreError error = std::move(initialized).error();
    const auto* database = error.get<TaskStoreError::Database>();
    if (database != nullptr && sqlite::is_unreadable_file(database->error)) {
      sqlite::SqliteError said = database->error;
      said.message += sqlite::log_left_note(owned);
      return Err(TaskStoreError(std::move(said)));
    }
    // A file that was read and refused, or whose migration failed, is
    // closed as at every stop: the log of what this open committed goes
    // into the file.
    (void)store->lock().connection().set_checkpoint_on_close(true);
    return Err(std::move(error));
  }
  KIV_TRY_VOID(store->lock().connection().set_checkpoint_on_close(true));
  store->open_reader();
  sqlite::close_at_stop(store);
  return store;
}

StoreResult<void> initialize_task_database(TaskStore& store) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();

  KIV_TRY_VOID(connection.set_busy_timeout(kBusyTimeoutMs));
  KIV_TRY_VOID(connection.execute("PRAGMA foreign_keys = ON"));
  if (locked.file_path()) {
    KIV_TRY(const std::string mode, read_text_pragma(connection, "PRAGMA journal_mode"));
    if (!equals_ascii_ignore_case(mode, "wal")) {
      KIV_TRY_VOID(connection.execute("PRAGMA journal_mode = WAL"));
    }
  }
  KIV_TRY_VOID(connection.execute("PRAGMA synchronous = FULL"));

  KIV_TRY(const std::int64_t version, read_user_version(connection));
  if (version > kTaskSchemaVersion) {
    return Err(TaskStoreError(
        TaskStoreError::UnsupportedFormat{"migration-" + std::to_string(version)}));
  }
  if (version == 0) {
    KIV_TRY_VOID(run_schema_step(connection, schema::kStep1Script, schema::kSetVersion1));
  }
  if (version != kTaskSchemaVersion) {
    KIV_TRY_VOID(run_schema_step(connection, schema::kStep2Script, schema::kSetVersion2));
  }

  KIV_TRY(const std::optional<std::string> format, read_task_format_version(connection));
  if (!format) return Err(TaskStoreError(TaskStoreError::UnsupportedFormat{"missing"}));
  if (*format != kTaskFormatVersion) {
    return Err(TaskStoreError(TaskStoreError::UnsupportedFormat{*format}));
  }
  // The live tasks' index: added to files of every version, without a
  // version of its own (it changes no table, so an older program reads the
  // file as before). Without it the queries stay right, only slower, so a
  // file that cannot take it (a full disk, a read-only copy) still opens.
  (void)connection.execute(schema::kLiveTasksIndex);
  return ok;
}

StoreResult<std::optional<std::string>> read_task_format_version(sqlite::Connection& connection) {
  KIV_TRY(sqlite::Statement statement,
          connection.prepare("SELECT value FROM kiv_metadata WHERE key = 'format_version'"));
  KIV_TRY(const bool row, statement.step());
  if (!row) return std::optional<std::string>();
  KIV_TRY(std::optional<std::string> value, statement.column_optional_text(0));
  return value;
}

StoreResult<void> checkpoint_task_store_wal(TaskStore& store) {
  TaskStore::Locked locked = store.lock();
  KIV_TRY_VOID(locked->execute("PRAGMA wal_checkpoint(TRUNCATE);"));
  return ok;
}

}  // namespace kiv::orchestrator
