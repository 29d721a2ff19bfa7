// The write-ahead log of a library file that was replaced while the store
// had it open.
//
// SQLite finds a database's log ("-wal") and its index ("-shm") by the
// database's name. When another program renames a new library file over
// the one the store has open, the log beside the name still holds the
// store's last commits to the old file, and the next connection to the new
// file reads them as its own pages: the new file comes up malformed, or
// silently corrupt. SQLite runs no checkpoint when it closes a connection
// whose file moved, so the store itself empties that log, but only when it
// can prove that the log holds nothing but its own frames: the log's header
// (salts, checkpoint sequence) and size are still those of the store's own
// last commit, the index still counts exactly the frames of that commit, no
// frame of the same generation follows them, and no other connection of
// any process reads, writes, checkpoints or recovers through the log
// meanwhile (every lock of the index taken exclusive, without waiting).
//
// The log is emptied by truncating the file at "<database>-wal" to zero
// bytes, through a handle of the file at that name (SQLite keeps no lock on
// the log file itself: its locks are in the index file, which is only
// reached through the store's own connection, so no lock of SQLite's is
// dropped by the handle's close). Then both copies of the index header are
// zeroed, as a first opener's reset leaves them: every connection that
// still shares the index (another program with the old file open) rebuilds
// it from the now empty log before its next read, instead of trusting a
// count of frames that are gone. A kill between the two steps leaves an
// empty log and a stale header, which the next first opener resets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "zov-store/wal_format.hpp"

struct sqlite3;

namespace kiv::zov_store {

// What the store knows of the log of its database after its own last
// write: nothing (it wrote nothing yet, or the database keeps no log), an
// empty log (a checkpoint emptied it after the last commit), or the frames
// its last commit left, with the log's header and size read right after
// that commit.
struct OwnLogMark {
  enum class State { Unknown, Empty, Frames };
  State state = State::Unknown;
  std::uint32_t frames = 0;
  // Whether the header and size below could be read.
  bool read = false;
  wal::Header header{};
  std::uint64_t size = 0;

  static OwnLogMark empty() {
    OwnLogMark mark;
    mark.state = State::Empty;
    return mark;
  }
};

// The mark of a commit of `db` that left `frames` frames in the log of its
// main database, read through SQLite's own handle of the log (no file is
// opened). For the connection's write-ahead-log hook, right after a commit;
// `previous` is the mark of the connection's commit before it.
OwnLogMark mark_after_commit(sqlite3* db, int frames, const OwnLogMark& previous);

enum class LogVerdict {
  Emptied,           // it held only the store's frames, and now none
  NoneOfOurs,        // nothing of the store's writes is in it (or none is there)
  WrittenByAnother,  // another connection wrote to it since the store's last commit: left as it is
  InUse,             // another connection reads or writes through it now: left for now
  Failed,            // a check or the truncation failed: left as it is
};

struct LogEmptying {
  LogVerdict verdict = LogVerdict::NoneOfOurs;
  // What was found, or the failure, for the line that reports it.
  std::string detail;
};

// Empties the log beside `database_path` when it provably holds only the
// frames `mark` describes, with `db` (the connection that wrote them, out of
// any transaction) holding every lock of the log's index for the check and
// the act. Nothing waits: a lock another connection holds is `InUse`.
LogEmptying empty_log_if_only_own(sqlite3* db, const std::filesystem::path& database_path, const OwnLogMark& mark);

}  // namespace kiv::zov_store
