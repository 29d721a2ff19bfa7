// A thin RAII layer over the SQLite C API.
//
// Connections and statements own their handles and release them when they go
// out of scope. Every call that can fail returns a Result carrying a
// `SqliteError` whose text is SQLite's own message for the failure
// (sqlite3_errmsg), so callers can quote it unchanged. SQL text is always a
// fixed string of the caller; values enter only as bound parameters.
//
// Nothing here is thread-safe on its own: a connection opened without
// SQLite's mutex must be used by one thread at a time, which the owner of the
// connection guarantees (the task store holds a mutex around it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv::orchestrator::sqlite {

// A failed SQLite call, or a failure met while opening a database file. `code`
// is SQLite's extended result code (0 when the failure did not come from
// SQLite, for example a folder that could not be created).
struct SqliteError {
  int code = 0;
  std::string message;

  const std::string& to_string() const { return message; }
  bool operator==(const SqliteError&) const = default;
};

template <class T>
using SqlResult = Result<T, SqliteError>;

// The failure of a query that had to yield a row and yielded none.
SqliteError query_returned_no_rows();

// Whether a failure is a constraint violation (primary result code
// SQLITE_CONSTRAINT, whichever extended code SQLite gave).
bool is_constraint_violation(const SqliteError& error);

// The storage class of a column value, as SQLite reports it.
enum class ColumnType { Integer, Real, Text, Blob, Null };
std::string_view column_type_name(ColumnType type);

class Connection;

// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  SqlResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind(int index, std::int64_t value);
  SqlResult<void> bind_null(int index);
  // Binds text without copying it: the caller keeps `text` alive and
  // unchanged until the statement is reset, rebound or destroyed.
  SqlResult<void> bind_borrowed(int index, std::string_view text);
  // Binds the text when present, else NULL.
  SqlResult<void> bind(int index, const std::optional<std::string>& text);
  // Binds the integer when present, else NULL.
  SqlResult<void> bind(int index, std::optional<std::int64_t> value);

  // Advances one step: true when a row is ready, false when the statement is
  // done.
  SqlResult<bool> step();
  // Steps until the statement is done, skipping any rows it yields.
  SqlResult<void> run();

  ColumnType column_type(int column) const;
  // Column readers that insist on the stored type: another storage class,
  // including NULL, is an error naming the column and the type found.
  SqlResult<std::string> column_text(int column) const;
  SqlResult<std::optional<std::string>> column_optional_text(int column) const;
  SqlResult<std::int64_t> column_int64(int column) const;
  SqlResult<std::optional<std::int64_t>> column_optional_int64(int column) const;
  // The text of a column without copying it; the view stays valid until the
  // statement steps, resets or is destroyed.
  SqlResult<std::string_view> column_text_view(int column) const;
  SqlResult<std::optional<std::string_view>> column_optional_text_view(int column) const;

  // Back to the start, with the bindings kept.
  void reset();
  // Every parameter back to NULL.
  void clear_bindings();

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqliteError error(int rc) const;
  SqliteError type_error(int column, ColumnType found) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One database connection.
class Connection {
 public:
  // sqlite3_open_v2 with the given flags (SQLITE_OPEN_*), through the
  // registered file layer `vfs` (SQLite's default when null). The name is
  // passed to SQLite as is; with SQLITE_OPEN_URI a name beginning "file:"
  // is a URI.
  static SqlResult<Connection> open(const std::string& name, int flags, const char* vfs = nullptr);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  SqlResult<Statement> prepare(std::string_view sql);
  // Runs a batch of statements separated by semicolons; rows are discarded.
  SqlResult<void> execute_batch(const char* sql);
  // Prepares, binds nothing, and runs one statement.
  SqlResult<void> execute(std::string_view sql);

  SqlResult<void> set_busy_timeout(int milliseconds);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The row id of the most recent successful INSERT on this connection.
  std::int64_t last_insert_rowid() const;
  // True while an explicit transaction is open.
  bool in_transaction() const;
  // Whether closing the connection, as the last one of its file, writes the
  // write-ahead log into the file and removes it (SQLite's default). Off
  // while a first look at a file decides whether it is to be used at all:
  // a file that cannot be read is then left, with its log, as it was.
  SqlResult<void> set_checkpoint_on_close(bool checkpoint);
  // Closes the connection now (SQLite then checkpoints and removes the
  // log of a write-ahead-log file when no other connection has it open).
  // False when statements of it were still open: the connection is then
  // handed to SQLite to close when they are finalized, and no checkpoint
  // runs now. Either way this object holds no connection afterwards.
  bool close();

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  SqliteError error(int rc) const;

  sqlite3* db_ = nullptr;
};

// Prepared statements kept for the life of a connection, one per SQL text,
// so that a statement run once per row of a listing, or once per command, is
// compiled once. The cache belongs to one connection and is used under the
// same exclusion as that connection; it must be destroyed before the
// connection is closed.
class StatementCache {
 public:
  // A statement borrowed from the cache: on release it is reset, its
  // bindings cleared, and it goes back for the next caller.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Statement& operator*() { return *statement_; }
    Statement* operator->() { return statement_; }

   private:
    friend class StatementCache;
    Lease(Statement* statement, bool* in_use) : statement_(statement), in_use_(in_use) {}
    explicit Lease(Statement own);

    std::optional<Statement> own_;  // a statement of its own while the cached one is out
    Statement* statement_ = nullptr;
    bool* in_use_ = nullptr;
  };

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The cached statement of `sql` on `connection`, prepared on first use.
  // While that statement is still lent out (a nested use of the same text)
  // the lease carries a fresh statement of its own instead.
  SqlResult<Lease> get(Connection& connection, std::string_view sql);
  // Finalizes every cached statement (none may be lent out).
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    explicit Entry(Statement s) : statement(std::move(s)) {}
    Statement statement;
    bool in_use = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::unique_ptr<Entry>, TextHash, std::equal_to<>> entries_;
};

// A holder of connections that the process closes when it stops, whoever
// still holds the holder: a worker thread may still run when the host
// returns, and a connection it keeps open is never closed by `_Exit`, so
// SQLite never checkpoints its log and the database file alone lacks the
// last commits. `close_stores_at_stop` takes the holder's exclusion (the
// mutex every use of its connections goes through), closes its connections
// and keeps the exclusion for the rest of the process: a thread that comes
// to the holder afterwards waits until the process ends, and none uses a
// closed connection.
class StopClosable {
 public:
  // A registered holder leaves the registry here, after its own members
  // (and so its connections) are gone: a stop that meets it while another
  // thread destroys it waits for this.
  virtual ~StopClosable();
  // Takes every exclusion of the holder without waiting; when one of them
  // is taken by another thread, takes none and answers false.
  virtual bool try_hold_for_stop() = 0;
  // Lets go of what `try_hold_for_stop` took.
  virtual void release_for_stop() = 0;
  // With everything held: finalizes the statements and closes every
  // connection. False when a connection could not be closed at once.
  virtual bool close_held_for_stop() = 0;
};

// Adds `holder` to the holders closed at the stop. Only a weak reference is
// kept: a holder that goes before the stop closes its connections itself,
// and one that another thread is destroying when the stop comes is waited
// for (its close checkpoints the log).
void close_at_stop(const std::shared_ptr<StopClosable>& holder);

// What `close_stores_at_stop` did.
struct StopClosing {
  std::size_t closed = 0;
  // Holders whose exclusion stayed taken by another thread for the whole
  // wait, or whose connection could not be closed at once, or that another
  // thread was still destroying when the wait ended.
  std::size_t left_open = 0;
};

// Closes `holders`, waiting at most `patience` for the threads that use
// them. All of them are taken together (each round takes all or none, so
// that a thread holding one while it waits for another is never stranded);
// once the wait is over, each one that is free is closed on its own. A
// closed holder keeps its exclusion taken: the caller never destroys it.
StopClosing close_holders_for_stop(const std::vector<std::shared_ptr<StopClosable>>& holders,
                                   std::chrono::milliseconds patience);

// `close_holders_for_stop` of every registered holder that still exists;
// the holders are kept alive until the process ends. Holders that other
// threads were destroying when it began are waited for within the same
// `patience`: the process must not end in the middle of their close. Called
// once, after the host returned.
StopClosing close_stores_at_stop(std::chrono::milliseconds patience);

// Runs "PRAGMA quick_check" on the main database of `connection`: none when
// it answers "ok", else what it found, on one line (its first few findings
// and how many more there are).
SqlResult<std::optional<std::string>> quick_check(Connection& connection);

// Whether `error` says that a database file could not be opened or read
// (not a database, damaged, an I/O failure), as opposed to a statement of
// the caller's that failed on a file that was read.
bool is_unreadable_file(const SqliteError& error);

// What a failure to open or read the database at `database` adds about
// the write-ahead log beside it: nothing when there is none (or it holds no
// frame), else a sentence (beginning "; ") that names it, says it was left
// as it is, and what moving it away with its index gives back.
std::string log_left_note(const std::filesystem::path& database);

// Process set-up, called before any connection opens: SQLite then keeps no
// process-wide count of the memory it holds, a count that every allocation
// of every connection would otherwise update under one lock, so that reads
// on threads of their own wait on each other. False when SQLite was already
// in use; the count then stays, and nothing else changes.
bool configure_sqlite_for_process();

}  // namespace kiv::orchestrator::sqlite
