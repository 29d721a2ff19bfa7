// Which library file the write-ahead log beside the library was written for.
//
// SQLite pairs a database with its log ("-wal") by name alone. A library
// file put in place while the provider's last writes to the old file are
// still in the log (a backup moved in after a kill, or while another
// program kept the old file open) would meet those writes as its own at the
// next open, and come up malformed or silently mixed with the old file's
// pages. So the provider keeps a small record beside the library
// ("<library>.kiv-log.json") of the generation of the log it writes: the
// identities of the library file and of its log file (device and inode; on
// Windows volume serial and file id), the log header's salts, the library
// file's size and change time, and a few of its pages' digests as they were
// when the generation began. The record is written before a generation's
// first frame reaches the log, and again around each checkpoint of this
// provider's into the library file (so that its own checkpoints never look
// like another program's change).
//
// At start, before the library is opened (`place_library_log`): a log that
// is the record's (its identity and salts) beside a library file that is
// not (another identity, or the same file whose pages outside the log
// changed since the generation began: a copy over it in place) stayed where
// it was while the file was replaced; it is set aside under a name that says
// so, with the index when no other program holds it, and never deleted.
// A log and file that are each other's, or that moved together (a data
// folder copied to another disk: both have new identities), are applied as
// SQLite applies them; so is a log the record cannot place (no record,
// other salts: the log of a backup, another program's). A file the record
// says was changed by something else, without that proof, and any start
// after a stop that left a log of a replaced file, check the library
// (`PRAGMA quick_check`) before it is served.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "common/file_io.hpp"
#include "zov-store/watching_vfs.hpp"

struct sqlite3_file;

namespace kiv::zov_store {

struct LogRecordIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;
  std::uint64_t file = 0;

  bool operator==(const LogRecordIdentity&) const = default;
};
KIV_JSON_CODEC(LogRecordIdentity);

struct LogRecordPage {
  std::uint32_t page = 0;
  std::string digest;  // the first 16 bytes of its SHA-256, in hexadecimal

  bool operator==(const LogRecordPage&) const = default;
};
KIV_JSON_CODEC(LogRecordPage);

struct LibraryLogRecord {
  std::uint32_t schema_version = 1;
  LogRecordIdentity library;
  LogRecordIdentity log;
  std::string log_salts;  // the log header's two salts, in hexadecimal
  std::uint32_t page_size = 0;
  // The library file's size and change time after this provider's last
  // write into it; not known while one of its checkpoints writes the file.
  bool library_state_known = false;
  std::uint64_t library_size = 0;
  std::optional<std::int64_t> library_changed_ns;
  // Pages of the library file as they were when the generation began.
  std::vector<LogRecordPage> pages;
  // A stop found the library file replaced and left a log that may hold
  // this provider's writes to the old file: the next start checks the file.
  bool replaced_log_left = false;

  bool operator==(const LibraryLogRecord&) const = default;
};
KIV_JSON_CODEC(LibraryLogRecord);

// The record's file beside the library file `library` (as SQLite names it).
std::filesystem::path log_record_path(const std::filesystem::path& library);
std::optional<LibraryLogRecord> read_log_record(const std::filesystem::path& library);

// What the start found of the log beside the library.
struct LogPlacement {
  enum class Verdict {
    NoLog,       // no log, or one with no frame
    Own,         // the record's log beside the record's file: applied
    Unplaced,    // the record cannot place it: applied, as SQLite does
    SetAside,    // written for a file that was replaced: set aside
    Held,        // set aside, but another program still holds the old file's index
    Failed,      // could not be set aside: left as it is
  };
  Verdict verdict = Verdict::NoLog;
  // Why the library is to be checked before it is served (empty: no check).
  std::string check_reason;
  // The lines for standard error (what was set aside, and where).
  std::vector<std::string> notices;
  // The reason the library is not to be opened (Held, Failed).
  std::string refusal;
  // The record to go on with: the record of the log that was applied as
  // the file's own, or carrying its flag until a check clears it.
  std::optional<LibraryLogRecord> record;
};

// Decides, before any connection opens the library file `library` (as
// SQLite names it), whether the log beside it is the file's own, and sets
// a log that is not aside. Nothing else is changed.
LogPlacement place_library_log(const std::filesystem::path& library);

// The keeper of the record while the store writes: the watcher of the
// store's connections (they open through `vfs_name()`).
class LogOwner final : public LogWatcher {
 public:
  // Null when SQLite refuses the file layer; the store then writes no
  // record.
  static std::unique_ptr<LogOwner> create(const std::filesystem::path& library,
                                          std::optional<LibraryLogRecord> carried);
  ~LogOwner() override;

  const char* vfs_name() const { return vfs_->name(); }
  // The library file as SQLite names it.
  const std::filesystem::path& library() const { return library_; }

  // Once the writing connection is open: the identity of the file it holds
  // (`in_place` tells that the file at the name is the one it holds) and its
  // database file, read for the pages' digests.
  void attach(std::optional<common::FileIdentity> identity, sqlite3_file* database);
  // The writing connection is closed or no longer used.
  void detach();
  // Before a commit of the writing connection (its log `log`, as
  // SQLITE_FCNTL_JOURNAL_POINTER gives it): a generation the commit
  // appends to that has no record yet (another connection began it) gets
  // one first.
  void before_commit(sqlite3_file* log);
  // The library file was found replaced: `left` when the log that may hold
  // this provider's writes to the old file stays beside the new one.
  void note_replaced_log(bool left);
  // A check of the library passed: the flag of the stop before goes.
  void clear_replaced_log_flag();

  // LogWatcher
  void before_log_header(const unsigned char* header) override;
  void before_database_change() override;
  void after_database_sync() override;

  // How many times the record was written (benchmarks).
  std::uint64_t record_writes() const;

 private:
  LogOwner(std::filesystem::path library, std::optional<LibraryLogRecord> carried);
  // With `mutex_` held.
  void write_locked();
  void record_generation_locked(const unsigned char* header);
  std::optional<common::EntryIdentity> library_facts_locked() const;

  std::filesystem::path library_;
  std::filesystem::path log_;
  std::unique_ptr<WatchingVfs> vfs_;
  mutable std::mutex mutex_;
  std::optional<LibraryLogRecord> record_;       // guarded by mutex_
  std::optional<common::FileIdentity> identity_;  // guarded by mutex_
  sqlite3_file* database_ = nullptr;              // guarded by mutex_
  std::uint64_t writes_ = 0;                      // guarded by mutex_
};

}  // namespace kiv::zov_store
