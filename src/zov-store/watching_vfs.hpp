// A file layer for SQLite that hands every call to the system's default one
// and tells its watcher of the writes that decide which database file a
// write-ahead log belongs to: the header of a new generation of the log,
// before it reaches the file (nothing of that generation is in the log
// yet), and the writes of a checkpoint into the database file, before each
// of them.
//
// Each watcher gets a file layer registered under a name of its own, so the
// connections opened through that name are exactly the ones it watches.
// Only the main database file and its log are watched; every other file
// (temporary files, a rollback journal) is the default layer's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3_file;

namespace kiv::zov_store {

class LogWatcher {
 public:
  virtual ~LogWatcher() = default;
  // The 32-byte header of a new generation is about to be written at the
  // start of the log.
  virtual void before_log_header(const unsigned char* header) = 0;
  // The database file is about to be written or resized while one of the
  // watched connections has its log open: a checkpoint.
  virtual void before_database_change() = 0;
};

class WatchingVfs {
 public:
  // Registers a file layer over SQLite's default one that reports to
  // `watcher`, which must outlive it. Null when SQLite has no default layer
  // or refuses the registration.
  static std::unique_ptr<WatchingVfs> create(LogWatcher& watcher);
  // A layer whose connections see the main database file alone, as it
  // stands: SQLite is told the file never changes, so it reads no log and
  // no index beside it (nor makes them), takes no lock and writes nothing.
  // For a look at a library file before the log beside it is moved.
  static std::unique_ptr<WatchingVfs> create_file_alone();
  // Unregisters it. Every connection opened through it must be closed first.
  ~WatchingVfs();
  WatchingVfs(const WatchingVfs&) = delete;
  WatchingVfs& operator=(const WatchingVfs&) = delete;

  // The name to open connections with (sqlite3_open_v2's last argument).
  const char* name() const;
  // Whether a main database file was opened read-only (the system refused
  // to open it for writing).
  bool opened_read_only() const;

  struct Impl;

 private:
  explicit WatchingVfs(std::unique_ptr<Impl> impl);
  static std::unique_ptr<WatchingVfs> make_layer(LogWatcher* watcher);
  std::unique_ptr<Impl> impl_;
};

// The default file layer's full name of `path`: what SQLite names the
// database file opened at `path` and, with "-wal" and "-shm", its log and
// index. `path` itself when the layer cannot tell.
std::string sqlite_full_name(const std::string& path);

// The database file behind `file` (a main database file of a connection
// opened through a watching layer, as SQLITE_FCNTL_FILE_POINTER gives it),
// for reads of its pages through SQLite's own handle; `file` itself when it
// is not one of a watching layer.
sqlite3_file* unwatched_file(sqlite3_file* file);

// The size of the log `log` (a connection's, as SQLITE_FCNTL_JOURNAL_POINTER
// gives it) as the connection's own writes and truncations left it since
// its size was last read from the file; read from the file when `reread`
// (the caller's to ask whenever another connection may have emptied the
// log), when not known (nothing read yet, a write that failed), or when
// `log` is not one of a watching layer. False when the size cannot be read.
//
// The file's attributes are not queried between commits when the size is
// known: a query makes the file system stamp the next write with a
// fine-grained time, a journalled inode update per commit.
bool log_file_size(sqlite3_file* log, bool reread, std::uint64_t& size);

}  // namespace kiv::zov_store
