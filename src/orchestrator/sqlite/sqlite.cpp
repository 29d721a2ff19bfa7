#include "orchestrator/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/system_errors.hpp"

namespace kiv::orchestrator::sqlite {

namespace {

ColumnType to_column_type(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

// SQLite reports a full disk met while it creates or grows a file beside the
// database (the "-shm" index, the "-wal" journal) as a plain I/O error; the
// system's error behind it tells the user what helps.
SqliteError with_disk_full_cause(sqlite3* db, SqliteError error) {
  const int primary = error.code & 0xff;
  if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN) return error;
  if (!common::is_disk_full_error(sqlite3_system_errno(db))) return error;
  error.message = "the disk is full (" + error.message + ")";
  return error;
}

SqliteError error_of(sqlite3* db, int rc) {
  // The connection's message describes the most recent failure on it; when
  // there is no connection (out of memory at open) fall back to the code's
  // generic text.
  if (db != nullptr) return with_disk_full_cause(db, SqliteError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
  return SqliteError{rc, sqlite3_errstr(rc)};
}

}  // namespace

SqliteError query_returned_no_rows() { return SqliteError{SQLITE_ERROR, "Query returned no rows"}; }

bool is_constraint_violation(const SqliteError& error) {
  return (error.code & 0xff) == SQLITE_CONSTRAINT;
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Real:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Null:
      return "Null";
  }
  return "Null";
}

// --- Statement -------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

SqliteError Statement::error(int rc) const { return error_of(db_, rc); }

SqliteError Statement::type_error(int column, ColumnType found) const {
  const char* name = sqlite3_column_name(stmt_, column);
  std::string message = "Invalid column type ";
  message += column_type_name(found);
  message += " at index: ";
  message += std::to_string(column);
  message += ", name: ";
  message += name != nullptr ? name : "?";
  return SqliteError{0, std::move(message)};
}

SqlResult<void> Statement::bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) return Err(error(rc));
  return ok;
}

SqlResult<void> Statement::bind_borrowed(int index, std::string_view text) {
  const int rc =
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return Err(error(rc));
  return ok;
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return Err(error(rc));
  return ok;
}

SqlResult<void> Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return Err(error(rc));
  return ok;
}

SqlResult<void> Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  return bind_null(index);
}

SqlResult<void> Statement::bind(int index, std::optional<std::int64_t> value) {
  if (value) return bind(index, *value);
  return bind_null(index);
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Err(error(rc));
}

SqlResult<void> Statement::run() {
  for (;;) {
    KIV_TRY(const bool row, step());
    if (!row) return ok;
  }
}

ColumnType Statement::column_type(int column) const {
  return to_column_type(sqlite3_column_type(stmt_, column));
}

SqlResult<std::string> Statement::column_text(int column) const {
  KIV_TRY(const std::string_view text, column_text_view(column));
  return std::string(text);
}

SqlResult<std::optional<std::string>> Statement::column_optional_text(int column) const {
  KIV_TRY(const std::optional<std::string_view> text, column_optional_text_view(column));
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*text));
}

// A column is read through its value: one call into the statement, where
// reading its type, text and size each through the statement makes one
// each. The value is read only by the thread stepping the statement, and
// only until the next step, as the column itself would be.
SqlResult<std::int64_t> Statement::column_int64(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const ColumnType type = to_column_type(sqlite3_value_type(value));
  if (type != ColumnType::Integer) return Err(type_error(column, type));
  return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

SqlResult<std::optional<std::int64_t>> Statement::column_optional_int64(int column) const {
  if (column_type(column) == ColumnType::Null) return std::optional<std::int64_t>();
  KIV_TRY(const std::int64_t value, column_int64(column));
  return std::optional<std::int64_t>(value);
}

namespace {

std::string_view text_of_text_value(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  if (text == nullptr) return std::string_view();
  return std::string_view(text, static_cast<std::size_t>(size));
}

}  // namespace

SqlResult<std::string_view> Statement::column_text_view(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const ColumnType type = to_column_type(sqlite3_value_type(value));
  if (type != ColumnType::Text) return Err(type_error(column, type));
  return text_of_text_value(value);
}

SqlResult<std::optional<std::string_view>> Statement::column_optional_text_view(
    int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const ColumnType type = to_column_type(sqlite3_value_type(value));
  if (type == ColumnType::Null) return std::optional<std::string_view>();
  if (type != ColumnType::Text) return Err(type_error(column, type));
  return std::optional<std::string_view>(text_of_text_value(value));
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

// --- closing at the stop ----------------------------------------------------

namespace {

struct StopEntry {
  std::weak_ptr<StopClosable> holder;
  const StopClosable* address = nullptr;
};

// The registered holders not yet destroyed: an entry leaves only with its
// holder's destructor (or when the stop takes the holder for good), so an
// entry whose holder can no longer be locked is one that a thread is
// destroying right now.
struct StopRegistry {
  std::mutex mutex;
  std::condition_variable left;  // an entry left
  std::vector<StopEntry> holders;  // guarded by mutex
};

// Never destroyed: worker threads may still register or close stores while
// the process ends.
StopRegistry& stop_registry() {
  static StopRegistry* registry = new StopRegistry();
  return *registry;
}

// Takes all of `holders`, or none of them.
bool try_hold_all(const std::vector<std::shared_ptr<StopClosable>>& holders) {
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (holders[i]->try_hold_for_stop()) continue;
    while (i > 0) holders[--i]->release_for_stop();
    return false;
  }
  return true;
}

// Whether `a` and `b` share one owner (the same holder, not just one address).
bool same_owner(const std::weak_ptr<StopClosable>& a, const std::weak_ptr<StopClosable>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

StopClosable::~StopClosable() {
  StopRegistry& registry = stop_registry();
  {
    std::lock_guard hold(registry.mutex);
    std::erase_if(registry.holders, [this](const StopEntry& entry) { return entry.address == this; });
  }
  registry.left.notify_all();
}

void close_at_stop(const std::shared_ptr<StopClosable>& holder) {
  if (!holder) return;
  StopRegistry& registry = stop_registry();
  std::lock_guard hold(registry.mutex);
  registry.holders.push_back(StopEntry{holder, holder.get()});
}

StopClosing close_holders_for_stop(const std::vector<std::shared_ptr<StopClosable>>& holders,
                                   std::chrono::milliseconds patience) {
  StopClosing done;
  const auto close_one = [&](const std::shared_ptr<StopClosable>& holder) {
    if (holder->close_held_for_stop()) {
      ++done.closed;
    } else {
      ++done.left_open;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!holders.empty()) {
    if (try_hold_all(holders)) {
      for (const auto& holder : holders) close_one(holder);
      return done;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The wait is over: whatever is free now is closed on its own.
  for (const auto& holder : holders) {
    if (holder->try_hold_for_stop()) {
      close_one(holder);
    } else {
      ++done.left_open;
    }
  }
  return done;
}

StopClosing close_stores_at_stop(std::chrono::milliseconds patience) {
  StopRegistry& registry = stop_registry();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Kept for the rest of the process: a closed holder keeps its exclusion
  // taken, so it must never be destroyed.
  static auto* kept = new std::vector<std::shared_ptr<StopClosable>>();
  std::vector<std::shared_ptr<StopClosable>> holders;
  // Holders other threads are destroying now: their destructors close their
  // connections, which checkpoints and removes the log, and the process must
  // not end in the middle of that.
  std::vector<std::weak_ptr<StopClosable>> going;
  {
    std::lock_guard hold(registry.mutex);
    std::erase_if(registry.holders, [&](const StopEntry& entry) {
      if (auto holder = entry.holder.lock()) {
        holders.push_back(std::move(holder));
        return true;
      }
      going.push_back(entry.holder);
      return false;
    });
  }
  kept->insert(kept->end(), holders.begin(), holders.end());
  StopClosing done = close_holders_for_stop(holders, patience);
  std::unique_lock hold(registry.mutex);
  const auto still_going = [&] {
    return std::count_if(going.begin(), going.end(), [&](const std::weak_ptr<StopClosable>& holder) {
      return std::any_of(registry.holders.begin(), registry.holders.end(),
                         [&](const StopEntry& entry) { return same_owner(entry.holder, holder); });
    });
  };
  registry.left.wait_until(hold, deadline, [&] { return still_going() == 0; });
  const auto unfinished = static_cast<std::size_t>(still_going());
  done.closed += going.size() - unfinished;
  done.left_open += unfinished;
  return done;
}

SqlResult<std::optional<std::string>> quick_check(Connection& connection) {
  // SQLite's findings come one a row, or several lines in one row.
  constexpr std::size_t kShown = 3;
  KIV_TRY(Statement check, connection.prepare("PRAGMA quick_check"));
  std::vector<std::string> found;
  for (;;) {
    KIV_TRY(const bool row, check.step());
    if (!row) break;
    KIV_TRY(const std::string_view text, check.column_text_view(0));
    std::size_t from = 0;
    while (from <= text.size()) {
      const std::size_t end = std::min(text.find('\n', from), text.size());
      if (end > from) found.emplace_back(text.substr(from, end - from));
      from = end + 1;
    }
  }
  if (found.size() == 1 && found.front() == "ok") return std::optional<std::string>();
  if (found.empty()) return std::optional<std::string>("the check gave no answer");
  std::string out;
  for (std::size_t i = 0; i < found.size() && i < kShown; ++i) {
    if (i > 0) out += "; ";
    out += found[i];
  }
  if (found.size() > kShown) out += " (and " + std::to_string(found.size() - kShown) + " more)";
  return std::optional<std::string>(std::move(out));
}

bool is_unreadable_file(const SqliteError& error) {
  switch (error.code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

std::string log_left_note(const std::filesystem::path& database) {
  std::filesystem::path log = database;
  log += "-wal";
  auto entry = common::entry_identity(log);
  // A log shorter than its header holds nothing SQLite would read.
  if (!entry || entry->size < 32) return {};
  std::filesystem::path index = database;
  index += "-shm";
  const std::string file = common::path_to_utf8(database);
  return "; the log " + common::path_to_utf8(log) + " beside it (" + std::to_string(entry->size) +
         " bytes) was left as it is, and so was the file: moving the log away, with " + common::path_to_utf8(index) +
         ", gives back " + file + " as it stands without the writes in that log";
}

bool configure_sqlite_for_process() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }

// --- Connection ------------------------------------------------------------

SqlResult<Connection> Connection::open(const std::string& name, int flags, const char* vfs) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    SqliteError failure = error_of(db, rc);
    sqlite3_close_v2(db);
    return Err(std::move(failure));
  }
  // Report extended codes (SQLITE_CONSTRAINT_PRIMARYKEY, ...) from every call.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqliteError Connection::error(int rc) const { return error_of(db_, rc); }

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Err(error(rc));
  }
  if (stmt == nullptr) return Err(SqliteError{SQLITE_MISUSE, "empty SQL statement"});
  return Statement(db_, stmt);
}

SqlResult<void> Connection::execute_batch(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqliteError failure = with_disk_full_cause(
        db_, SqliteError{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc)});
    sqlite3_free(message);
    return Err(std::move(failure));
  }
  return ok;
}

SqlResult<void> Connection::execute(std::string_view sql) {
  KIV_TRY(Statement statement, prepare(sql));
  return statement.run();
}

SqlResult<void> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return Err(error(rc));
  return ok;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

SqlResult<void> Connection::set_checkpoint_on_close(bool checkpoint) {
  const int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, checkpoint ? 0 : 1, nullptr);
  if (rc != SQLITE_OK) return Err(error(rc));
  return ok;
}

bool Connection::close() {
  sqlite3* db = std::exchange(db_, nullptr);
  if (db == nullptr) return true;
  if (sqlite3_close(db) == SQLITE_OK) return true;
  // Statements of the connection are still open: SQLite closes it when
  // the last of them is finalized.
  sqlite3_close_v2(db);
  return false;
}

// --- StatementCache --------------------------------------------------------

StatementCache::Lease::Lease(Statement own) : own_(std::move(own)) { statement_ = &*own_; }

StatementCache::Lease::Lease(Lease&& other) noexcept
    : own_(std::move(other.own_)),
      statement_(std::exchange(other.statement_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)) {
  if (own_) statement_ = &*own_;
}

StatementCache::Lease::~Lease() {
  if (statement_ == nullptr || own_) return;
  // Reset ends the statement's read of the database; cleared bindings drop
  // any borrowed text the last caller bound.
  statement_->reset();
  statement_->clear_bindings();
  *in_use_ = false;
}

SqlResult<StatementCache::Lease> StatementCache::get(Connection& connection,
                                                     std::string_view sql) {
  auto found = entries_.find(sql);
  if (found == entries_.end()) {
    KIV_TRY(Statement prepared, connection.prepare(sql));
    found = entries_.emplace(std::string(sql), std::make_unique<Entry>(std::move(prepared))).first;
  }
  Entry& entry = *found->second;
  if (entry.in_use) {
    KIV_TRY(Statement own, connection.prepare(sql));
    return Lease(std::move(own));
  }
  entry.in_use = true;
  return Lease(&entry.statement, &entry.in_use);
}

}  // namespace kiv::orchestrator::sqlite
