// Which library file the write-ahead log beside the library was written for.
//
// SQLite pairs a database with its log ("-wal") by name alone. A library
// file put in place while the provider's last writes to the old file are
// still in the log (a backup moved in after a kill, or while another
// program kept the old file open) would meet those writes as its own at the
// next open, and come up malformed or silently mixed with the old file's
// pages. So the provider keeps a small record beside the library
// ("<library>.kiv-log.json") of the generation of the log it writes: the
// origins of the library file and of its log file (identity and birth
// time, common::FileOrigin), the log header's salts, the library file's
// size and modification time, its header and a few of its pages' digests
// as they were when the generation began. The record is written before a
// generation's first frame reaches the log, and once more before the first
// checkpoint of the generation writes into the library file (its size and
// time are then no longer known), so that the provider's own checkpoints
// never look like another program's change. It is rewritten only when a
// fact it holds changes.
//
// At start, before the library is opened (`place_library_log`), a log that
// holds the record's generation is the file's own until the file's content
// proves otherwise: pages the log does not hold differ from their digests,
// a header that is neither the one the log was written beside nor one the
// log holds, or a size neither the file nor the log's commits can give. A
// birth time proves sameness quickly, never difference: a library file
// that is another file by its identity (copied out and back, restored by a
// backup tool, written anew by a sync client) with the content the log was
// written beside is that file for the log, which is applied, and the file
// checked before it is served. A log proved another file's is set aside
// under a name that says so, with its index, and never deleted; the line
// that says so tells how to give its commits back. The record names the
// log's new name, durably, before the log is moved (`set_aside_placed_log`),
// so that a start ended at any step before it has said where the log went
// leaves the next start knowing it: that start puts the log back under its
// name where nothing else has taken it, checks the file, and says so
// (`recover_set_aside_log`). The record also remembers each log it set
// aside (its salts, size and digest) and the library file as it stood then,
// so that the way back the line gives works once: that log moved back
// beside the file unchanged is applied and the file checked; moved back
// beside a file written since, it is refused, every file left as found,
// as it would take back the later writes.
//
// Nothing at the library's names is renamed or removed while another
// program holds the log's index, whatever the proof: a log that is the
// file's own is then used beside that program; one proved another file's
// keeps the library closed, every file as it is, until a start after that
// program ends.
//
// Every log applied that no proof places (no record, a record that cannot
// be read, another generation, an identity that proves nothing), a file
// changed since the provider's last write or another file with the content
// the log was written beside, a log set aside on its content, a record that
// cannot be written, and any start after a stop that left a log of a
// replaced file or after a start that left another program with a log it
// judged another file's: the library is checked (`PRAGMA quick_check`)
// before it is served.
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
#include "common/result.hpp"
#include "zov-store/watching_vfs.hpp"

struct sqlite3_file;

namespace kiv::zov_store {

struct LogRecordIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;
  std::uint64_t file = 0;
  // The file's birth time (common::FileOrigin); none in records of earlier
  // builds and where the file system keeps none.
  std::optional<std::int64_t> born_ns;

  bool operator==(const LogRecordIdentity&) const = default;
};
KIV_JSON_CODEC(LogRecordIdentity);

struct LogRecordPage {
  std::uint32_t page = 0;
  std::string digest;  // the first 16 bytes of its SHA-256, in hexadecimal

  bool operator==(const LogRecordPage&) const = default;
};
KIV_JSON_CODEC(LogRecordPage);

// A log that a start is setting aside: its new name, and the index's, beside
// the library (file names only), and why.
struct LogRecordSetAside {
  std::string kept;
  std::optional<std::string> index_kept;
  std::string proof;
  bool by_content = false;

  bool operator==(const LogRecordSetAside&) const = default;
};
KIV_JSON_CODEC(LogRecordSetAside);

// A log a start set aside, as the record remembers it for the way back its
// line gives: the log's name beside the library (and its index's), its
// header's salts, its size and the SHA-256 of its bytes, and the library
// file at its name as it stood when the log was set aside.
struct LogRecordKeptLog {
  std::string kept;
  std::optional<std::string> index_kept;
  std::string salts;
  std::uint64_t size = 0;
  std::string digest;
  LogRecordIdentity library;
  std::uint64_t library_size = 0;
  std::int64_t library_modified_ns = 0;

  bool operator==(const LogRecordKeptLog&) const = default;
};
KIV_JSON_CODEC(LogRecordKeptLog);

struct LibraryLogRecord {
  std::uint32_t schema_version = 1;
  LogRecordIdentity library;
  LogRecordIdentity log;
  std::string log_salts;  // the log header's two salts, in hexadecimal
  std::uint32_t page_size = 0;
  // The library file's size and modification time as the generation began;
  // not known once a checkpoint of the generation writes the file.
  bool library_state_known = false;
  std::uint64_t library_size = 0;
  std::optional<std::int64_t> library_modified_ns;
  // The change time, which records of earlier builds hold instead of the
  // modification time (a change of mode moves it too).
  std::optional<std::int64_t> library_changed_ns;
  // The library file's header (its first 100 bytes, in hexadecimal) and
  // pages as they were when the generation began; no header in records of
  // earlier builds.
  std::optional<std::string> header;
  std::vector<LogRecordPage> pages;
  // A stop found the library file replaced and left a log that may hold
  // this provider's writes to the old file: the next start checks the file.
  bool replaced_log_left = false;
  // A log a start set aside and had not yet said so, or was putting back:
  // the next start puts it back, or names it where it cannot.
  std::optional<LogRecordSetAside> set_aside;
  // A start found another program using a log that the file's content told
  // another file's, and left it: that program may have applied the log to
  // the file since, so the next start checks the file.
  bool held_log_left = false;
  // The logs set aside, the latest last (at most `kKeptLogsRemembered`).
  std::vector<LogRecordKeptLog> kept_logs;

  bool operator==(const LibraryLogRecord&) const = default;
};
KIV_JSON_CODEC(LibraryLogRecord);

// How many logs set aside the record remembers.
inline constexpr std::size_t kKeptLogsRemembered = 8;

// The record's file beside the library file `library` (as SQLite names it).
std::filesystem::path log_record_path(const std::filesystem::path& library);
std::optional<LibraryLogRecord> read_log_record(const std::filesystem::path& library);
// Writes the record beside `library`; `durable`: flushed to the disk before
// it returns. The failure's message.
Result<void, std::string> write_log_record(const std::filesystem::path& library, const LibraryLogRecord& record,
                                           bool durable);
// Why the record beside `library` cannot be written at all (its name taken
// by a folder, a folder or disk that refuses a new file), tried beside the
// record without touching it; none when it can.
std::optional<std::string> log_record_unwritable(const std::filesystem::path& library);

// A log set aside by the start, and where.
struct SetAsideLog {
  std::filesystem::path log;
  std::filesystem::path kept;
  // The index set aside with it; none when there was none, or when it
  // stays (`index_stays` then says why).
  std::optional<std::filesystem::path> index_kept;
  std::string index_stays;
  // What proved it written for another file.
  std::string proof;
  // Proved by the library file's content alone: the file may as well be
  // the log's own, damaged in place.
  bool by_content = false;
};

// What the start found of the log beside the library.
struct LogPlacement {
  enum class Verdict {
    NoLog,     // no log, or one with no frame
    Own,       // the file's own log (by the record, by the file's content, or moved back): applied
    Unplaced,  // no proof places it: applied, as SQLite does, and the file checked
    SetAside,  // written for another file: to be set aside (`set_aside_placed_log`)
    Held,      // proved another file's while another program uses its index: nothing moved, not opened
    Refused,   // a log set aside, moved back beside a file written since: nothing moved, not opened
    Failed,    // could not be set aside: left as it is
  };
  Verdict verdict = Verdict::NoLog;
  // Why the library is to be checked before it is served (empty: no check).
  std::string check_reason;
  // Lines for standard error that hold whatever the open brings.
  std::vector<std::string> notices;
  // The reason the library is not to be opened (Held, Refused, Failed).
  std::string refusal;
  // The log to set aside (SetAside: `kept` is empty until it is moved).
  std::optional<SetAsideLog> set_aside;
  // The record to go on with: the record of the log that was applied as
  // the file's own, or carrying its flags until a check clears them.
  std::optional<LibraryLogRecord> record;
  // `record` describes the file as it stands now (a log taken as the
  // file's own on its content, or moved back) and is to be written once the
  // file is served; `record_durably`: flushed to the disk then (it forgets
  // a log it remembered as set aside).
  bool record_changed = false;
  bool record_durably = false;
};

// Decides, before any connection opens the library file `library` (as
// SQLite names it), whether the log beside it is the file's own, or is
// proved another file's and is to be set aside. Nothing is changed.
LogPlacement place_library_log(const std::filesystem::path& library);

// Sets aside the log that `placement` (SetAside) names: its new name, and
// its index's, go into the record with what the record remembers of the
// log and of the file, flushed to the disk, before either is moved. While
// another program holds the index nothing moves, and the verdict becomes
// Held; where the record or the rename refuses it becomes Failed (nothing
// moved); both with the refusal. The record in `placement` is the one
// written.
void set_aside_placed_log(const std::filesystem::path& library, LogPlacement& placement);

// The start keeps the library closed because another program holds the
// index of a log proved another file's (`placement` Held): the record
// says so, so that the next start checks the file (that program may apply
// the log to it before it ends).
void note_held_log(const std::filesystem::path& library, LogPlacement& placement);

// The record no longer remembers the log set aside as `kept` (it is back
// under its name, where a start that finds it places it afresh).
void forget_kept_log(LibraryLogRecord& record, const std::string& kept);

// Makes `record` describe the library file `library` as it stands now, as
// the file its log is applied to: its origin, size, modification time,
// header and sampled pages, read through a handle of this process's own
// (no connection of it may have the file open). False when the file
// cannot be read; `record` is then left as it was.
bool describe_library_now(const std::filesystem::path& library, LibraryLogRecord& record);

// What a start found of a set-aside an earlier start did not finish.
struct SetAsideRecovery {
  // Lines for standard error: where the log is now, and why.
  std::vector<std::string> notices;
  // Why the library is to be checked before it is served (empty: nothing
  // was set aside).
  std::string check_reason;
};

// Before the placement: a log the record says a start was setting aside
// (that start was ended before it had said so, or while it put the log
// back) goes back under its name, and its index under its own, where
// nothing else is there and no other program holds the library's index;
// otherwise both stay, and the line names each. Nothing at the log's or the
// index's name is removed or replaced. The record then forgets the
// set-aside, and, where the log is back under its name, the log too.
SetAsideRecovery recover_set_aside_log(const std::filesystem::path& library);

// The line for standard error of a log set aside for a file that opened:
// where the log and its index are kept, why, and how to give its commits
// back if no other file was put in place.
std::string set_aside_notice(const std::filesystem::path& library, const SetAsideLog& set_aside);

// The log and the index beside the library that the start's connection had
// open (as their origins), taken before it closed.
struct StartLogFiles {
  std::optional<common::FileOrigin> log;
  std::optional<common::FileOrigin> index;
};
StartLogFiles start_log_files(const std::filesystem::path& library);

// Puts a log set aside by the start back under its names once the start's
// connection to the library is closed (the library was not served): first
// the empty log and the index that connection made (`made`) are removed,
// but only those, and only while no other program holds the index: a file
// at either name that the connection did not make, or an index in use,
// leaves the set-aside log where it is. What the error detail of the failed
// open adds: the log's two readings and where each file is now.
std::string put_back_set_aside_log(const std::filesystem::path& library, const SetAsideLog& set_aside,
                                   const StartLogFiles& made);

// After the last connection of this process to the library `library` (as
// SQLite names it) closed while the file kept a rollback journal: removes an
// empty log and an index beside it that no connection holds, left from a
// time a log was beside the file (SQLite leaves them to a file in rollback
// mode). A log with anything in it stays.
void remove_stale_log_files(const std::filesystem::path& library);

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

  // Once the writing connection is open: whether the file at the name is
  // the one it holds (`in_place`), and its database file, read for the
  // pages' digests.
  void attach(bool in_place, sqlite3_file* database);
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
  // A check of the library passed: the flags of the stop or start before
  // that asked for it go.
  void clear_check_flags();
  // The start has said where the log it set aside went, or has put it
  // back (`log_back`: the record then forgets the log too): the record
  // forgets the set-aside, durably.
  void forget_set_aside(bool log_back);
  // Writes the record as it is now (once the start serves a file its
  // placement described anew); `durable`: flushed to the disk.
  void write_record(bool durable);

  // LogWatcher
  void before_log_header(const unsigned char* header) override;
  void before_database_change() override;

  // How many times the record was written (benchmarks).
  std::uint64_t record_writes() const;

 private:
  LogOwner(std::filesystem::path library, std::optional<LibraryLogRecord> carried);
  // With `mutex_` held. `durable`: flushed to the disk before it returns
  // (a record lost with the power is found stale by the next start, which
  // then checks the file; only the stop's flag must not be lost).
  void write_locked(bool durable);
  void record_generation_locked(const unsigned char* header);
  std::optional<common::EntryFacts> library_facts_locked() const;

  std::filesystem::path library_;
  std::filesystem::path log_;
  std::unique_ptr<WatchingVfs> vfs_;
  mutable std::mutex mutex_;
  std::optional<LibraryLogRecord> record_;      // guarded by mutex_
  std::optional<common::FileOrigin> origin_;    // guarded by mutex_
  sqlite3_file* database_ = nullptr;            // guarded by mutex_
  std::uint64_t writes_ = 0;                    // guarded by mutex_
  bool write_failure_said_ = false;             // guarded by mutex_
};

}  // namespace kiv::zov_store
