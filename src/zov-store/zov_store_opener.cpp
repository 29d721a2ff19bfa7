#include "zov-store/zov_store_opener.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "zov-store/copy_changes.hpp"
#include "zov-store/log_owner.hpp"
#include "zov-store/watching_vfs.hpp"

namespace kiv::zov_store {

sqlite::SqlResult<void> set_library_page_cache(sqlite::Connection& connection) {
  KIV_TRY(auto size, connection.prepare("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"));
  KIV_TRY(const bool row, size.step());
  if (!row) return ok;
  KIV_TRY(const std::int64_t bytes, size.column_int64(0));
  if (bytes > std::int64_t{kLibraryPageCacheKib} * 1024) return ok;
  return connection.execute("PRAGMA cache_size = -" + std::to_string(kLibraryPageCacheKib));
}

namespace {

namespace fs = std::filesystem;

// The check that the start's reason asks for (`check_reason`, none when
// empty), on a connection to the library file.
ZovResult<void> check_library(sqlite::Connection& connection, const std::string& check_reason) {
  if (check_reason.empty()) return ok;
  const auto unread = [&](sqlite::SqliteError error) {
    error.message = "the check of the library file (" + check_reason + ") could not read it: " + error.message;
    return ZovStoreError(std::move(error));
  };
  auto damage = sqlite::quick_check(connection);
  if (!damage) return Err(unread(std::move(damage).error()));
  if (*damage) {
    return Err(ZovStoreError(sqlite::SqliteError{
        SQLITE_CORRUPT, "the check of the library file (" + check_reason + ") found it damaged: " + **damage}));
  }
  return ok;
}

// The format this program reads.
ZovResult<void> check_format(sqlite::Connection& connection) {
  KIV_TRY(auto select, connection.prepare("SELECT value FROM zov_meta WHERE key = 'format_version'"));
  KIV_TRY(const bool row, select.step());
  if (!row) return Err(ZovStoreError::unsupported_format("missing"));
  KIV_TRY(std::string format, select.column_text(0));
  if (format != kLibraryFormatVersion) return Err(ZovStoreError::unsupported_format(std::move(format)));
  return ok;
}

ZovStoreError read_only_error() {
  // A write-protected file opens read-only; the store needs to write.
  return ZovStoreError(sqlite::SqliteError{SQLITE_READONLY, "library database is read-only"});
}

// The first look at the library, on a connection that writes nothing into
// the file when it closes: the check its log's placement asks for (first,
// so that a file it finds damaged is said to be so), its format and the
// page cache.
ZovResult<void> first_look(sqlite::Connection& connection, const std::string& check_reason) {
  if (sqlite3_db_readonly(connection.handle(), "main") != 0) return Err(read_only_error());
  KIV_TRY_VOID(connection.set_busy_timeout(kLibraryBusyTimeoutMs));
  KIV_TRY_VOID(check_library(connection, check_reason));
  KIV_TRY_VOID(set_library_page_cache(connection));
  return check_format(connection);
}

// The same look at the library file as it stands without the log beside
// it, before that log is set aside: the file is read alone (no log, no
// index, no lock, nothing written), so that a start ended while it looks
// has moved nothing, and a file that is refused keeps its log where it is.
ZovResult<void> look_at_file_alone(const fs::path& path, const std::string& check_reason) {
  const std::unique_ptr<WatchingVfs> layer = WatchingVfs::create_file_alone();
  if (!layer) {
    return Err(ZovStoreError(sqlite::SqliteError{0, "SQLite refused the file layer that reads the library file alone"}));
  }
  auto opened = sqlite::Connection::open(common::path_to_utf8(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                         layer->name());
  if (!opened) return Err(ZovStoreError(std::move(opened).error()));
  sqlite::Connection connection = std::move(opened).value();
  if (layer->opened_read_only()) return Err(read_only_error());
  KIV_TRY_VOID(check_library(connection, check_reason));
  return check_format(connection);
}

// Whether the file did not read, or was found damaged: a refusal its log
// may lift, not one of its format or its rights.
bool does_not_read(const ZovStoreError& error) {
  return error.kind == ZovStoreError::Kind::Database &&
         sqlite::is_unreadable_file(sqlite::SqliteError{error.sqlite_code, error.detail});
}

// The line of a record that cannot be written, and what that leaves open.
std::string unwritable_record_notice(const fs::path& library, const std::string& why) {
  return "the record " + common::path_to_utf8(log_record_path(library)) +
         " of which file the library's log was written for cannot be written (" + why +
         "): until it can, a library file put in place after a kill or a crash cannot be told from the one its log "
         "was written for, so each start checks the library before it serves it";
}

// What the error of a file refused before its log was set aside adds: the
// log stays where it is, and what it may hold.
std::string log_stays_note(const SetAsideLog& aside) {
  return "; the log " + common::path_to_utf8(aside.log) + " beside it (" + aside.proof +
         ") was left as it is, and so was the file: " +
         (aside.by_content
              ? "if the file was damaged in place, the log holds its last commits (keep it beside the file for a "
                "repair); if a copy was written over it, the log holds writes to the file that was there before"
              : "the log holds writes to the file that was in its place before or, if no other file was put there, "
                "the file's own last commits (keep it beside the file for a repair)");
}

}  // namespace

ZovResult<ZovStorePtr> open_library_store(const fs::path& path, std::vector<std::string>* notices) {
  if (notices == nullptr) return open_library_store(path, NoticeSink());
  return open_library_store(path, NoticeSink([notices](std::string line) { notices->push_back(std::move(line)); }));
}

ZovResult<ZovStorePtr> open_library_store(const fs::path& path, const NoticeSink& notices) {
  const auto say = [&](std::string line) {
    if (notices) notices(std::move(line));
  };
  // The log and the record are found as SQLite finds them: beside the file
  // under its full name (links resolved). Nothing of this process has the
  // file open yet.
  const fs::path named = common::path_from_utf8(sqlite_full_name(common::path_to_utf8(path)));
  // A log an earlier start set aside without saying so goes back first (or
  // is named), and the file is checked.
  SetAsideRecovery recovery = recover_set_aside_log(named);
  for (std::string& notice : recovery.notices) say(std::move(notice));
  LogPlacement placement = place_library_log(named);
  for (std::string& notice : placement.notices) say(std::move(notice));
  placement.notices.clear();
  if (!placement.refusal.empty()) {
    note_held_log(named, placement);
    return Err(ZovStoreError(sqlite::SqliteError{0, placement.refusal}));
  }
  std::string check_reason = placement.check_reason.empty() ? recovery.check_reason : placement.check_reason;
  // Without a record this start writes, nothing tells the next start which
  // file the log is for: every start checks the file then.
  const std::optional<std::string> unwritable = log_record_unwritable(named);
  if (unwritable) {
    say(unwritable_record_notice(named, *unwritable));
    if (check_reason.empty()) check_reason = "the record of its log cannot be written";
  }
  // The check already run on the file as it is served.
  std::string checked;
  // What the file read alone gave, where it does not read without its log,
  // and the log that was to be set aside.
  std::string alone_refused;
  std::optional<SetAsideLog> alone_aside;
  if (placement.verdict == LogPlacement::Verdict::SetAside && placement.set_aside) {
    // The file is looked at alone, as it is served once its log is set
    // aside, before anything is moved.
    auto looked = look_at_file_alone(path, check_reason);
    if (!looked && !does_not_read(looked.error())) {
      ZovStoreError error = std::move(looked).error();
      error.detail += log_stays_note(*placement.set_aside);
      return Err(std::move(error));
    }
    if (!looked) {
      // A file that does not read alone may be one its log makes whole (a
      // checkpoint of another program's cut short, or met while it wrote):
      // it is not called damaged before it is checked with that log, on a
      // connection that writes nothing, and nothing has moved meanwhile.
      alone_refused = looked.error().to_string();
      const std::string log = common::path_to_utf8(placement.set_aside->log);
      say("the library file " + common::path_to_utf8(path) + " does not read without the log " + log +
          " beside it (" + alone_refused + "), although its content told that log another file's (" +
          placement.set_aside->proof + "): it is checked with that log before it is served, and nothing is moved");
      check_reason = "it does not read without the log " + log + " beside it";
      placement.verdict = LogPlacement::Verdict::Own;
      alone_aside = std::move(placement.set_aside);
      placement.set_aside.reset();
      if (placement.record && describe_library_now(named, *placement.record)) placement.record_changed = true;
    } else {
      checked = check_reason;
      set_aside_placed_log(named, placement);
      for (std::string& notice : placement.notices) say(std::move(notice));
      if (!placement.refusal.empty()) {
        note_held_log(named, placement);
        return Err(ZovStoreError(sqlite::SqliteError{0, placement.refusal}));
      }
    }
  }
  // Declared before the connection, which was opened through its file
  // layer and so must close first.
  std::shared_ptr<LogOwner> owner = LogOwner::create(named, placement.record);
  // Once the line that says where the log went is said, or the log is back
  // (`log_back`): the record forgets the set-aside.
  const auto forget_set_aside = [&](bool log_back) {
    if (owner) {
      owner->forget_set_aside(log_back);
    } else if (placement.record && placement.record->set_aside) {
      if (log_back) forget_kept_log(*placement.record, placement.record->set_aside->kept);
      placement.record->set_aside.reset();
      (void)write_log_record(named, *placement.record, true);
    }
  };
  if (!owner && !unwritable) {
    say(unwritable_record_notice(named, "SQLite refused the file layer that keeps it"));
    if (check_reason.empty()) check_reason = "the record of its log cannot be written";
  }
  // A start that does not serve the file leaves it, and the log beside it,
  // as it found them; a log it set aside goes back under its name.
  const auto not_served = [&](ZovStoreError error, const StartLogFiles& made) {
    if (placement.set_aside) {
      error.detail += put_back_set_aside_log(named, *placement.set_aside, made);
      // A log that stays set aside stays in the record too, so that the
      // next start names it again whatever becomes of this line.
      if (!common::entry_facts(placement.set_aside->kept)) forget_set_aside(true);
      return error;
    }
    if (alone_aside) {
      error.detail += "; without the log " + common::path_to_utf8(alone_aside->log) +
                      " beside it, the file does not read either (" + alone_refused + ")" +
                      log_stays_note(*alone_aside);
      return error;
    }
    const bool unreadable = error.kind == ZovStoreError::Kind::Database &&
                            sqlite::is_unreadable_file(sqlite::SqliteError{error.sqlite_code, error.detail});
    if (!unreadable) return error;
    const std::string note = sqlite::log_left_note(named);
    error.detail += note;
    if (!note.empty() && placement.verdict == LogPlacement::Verdict::Own) {
      error.detail += "; its record names that log as this file's own: it holds the file's last commits (keep it "
                      "beside the file for a repair)";
    }
    return error;
  };
  // No SQLITE_OPEN_URI: the path is a file name, never a "file:" URI with
  // options of its own. SQLite takes the name as UTF-8 on every system.
  auto opened = sqlite::Connection::open(common::path_to_utf8(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                         owner ? owner->vfs_name() : nullptr);
  if (!opened) return Err(not_served(ZovStoreError(std::move(opened).error()), {}));
  sqlite::Connection connection = std::move(opened).value();
  // What the connection made beside the file, taken while it has them open
  // (so that no other file can stand at their names), for a put-back.
  const auto close_refused = [&](ZovStoreError error) {
    const StartLogFiles made = placement.set_aside ? start_log_files(named) : StartLogFiles{};
    connection.close();
    return Err(not_served(std::move(error), made));
  };
  if (auto kept = connection.set_checkpoint_on_close(false); !kept) {
    return close_refused(ZovStoreError(std::move(kept).error()));
  }
  if (auto looked = first_look(connection, checked.empty() ? check_reason : std::string()); !looked) {
    return close_refused(std::move(looked).error());
  }
  KIV_TRY_VOID(connection.set_checkpoint_on_close(true));
  // The change log of the copy evidence lives in this connection, the one
  // the store writes through; without it, readers of the evidence list it
  // whole each time.
  (void)make_copy_change_log(connection);
  auto store = std::make_shared<ZovStore>(std::move(connection), path);
  store->keep_log_record(owner);
  if (placement.set_aside) {
    say(set_aside_notice(named, *placement.set_aside));
    forget_set_aside(false);
  }
  if (placement.record_changed) {
    // The record describes the file served beside its log now (and a log
    // moved back is forgotten, so that its way back works once).
    if (owner) {
      owner->write_record(placement.record_durably);
    } else if (placement.record) {
      (void)write_log_record(named, *placement.record, placement.record_durably);
    }
  }
  if (!check_reason.empty()) {
    if (owner) owner->clear_check_flags();
    say("the library file " + common::path_to_utf8(path) + " was checked before it is served (" + check_reason +
        ") and found whole");
  }
  store->start_idle_checkpoints();
  sqlite::close_at_stop(store);
  return store;
}

}  // namespace kiv::zov_store
