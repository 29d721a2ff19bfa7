#include "zov-store/zov_store_opener.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <string>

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

ZovStoreError with_log_note(ZovStoreError error, const std::filesystem::path& path) {
  const bool unreadable = error.kind == ZovStoreError::Kind::Database &&
                          sqlite::is_unreadable_file(sqlite::SqliteError{error.sqlite_code, error.detail});
  if (unreadable) error.detail += sqlite::log_left_note(path);
  return error;
}

// The first look at the library, on a connection that writes nothing into
// the file when it closes: its format, the page cache, and the check the
// placement of its log asks for.
ZovResult<void> first_look(sqlite::Connection& connection, const std::string& check_reason) {
  if (sqlite3_db_readonly(connection.handle(), "main") != 0) {
    // A write-protected file opens read-only; the store needs to write.
    return Err(ZovStoreError(sqlite::SqliteError{SQLITE_READONLY, "library database is read-only"}));
  }
  KIV_TRY_VOID(connection.set_busy_timeout(kLibraryBusyTimeoutMs));
  KIV_TRY_VOID(set_library_page_cache(connection));
  {
    KIV_TRY(auto select, connection.prepare("SELECT value FROM zov_meta WHERE key = 'format_version'"));
    KIV_TRY(const bool row, select.step());
    if (!row) return Err(ZovStoreError::unsupported_format("missing"));
    KIV_TRY(std::string format, select.column_text(0));
    if (format != kLibraryFormatVersion) {
      return Err(ZovStoreError::unsupported_format(std::move(format)));
    }
  }
  if (!check_reason.empty()) {
    KIV_TRY(auto check, connection.prepare("PRAGMA quick_check"));
    KIV_TRY(const bool row, check.step());
    std::string verdict = "no answer";
    if (row) {
      KIV_TRY(verdict, check.column_text(0));
    }
    if (verdict != "ok") {
      return Err(ZovStoreError(sqlite::SqliteError{
          SQLITE_CORRUPT, "the check of the library file (" + check_reason + ") found it damaged: " + verdict}));
    }
  }
  return ok;
}

}  // namespace

ZovResult<ZovStorePtr> open_library_store(const std::filesystem::path& path, std::vector<std::string>* notices) {
  // The log and the record are found as SQLite finds them: beside the file
  // under its full name (links resolved). Nothing of this process has the
  // file open yet.
  const std::filesystem::path named = common::path_from_utf8(sqlite_full_name(common::path_to_utf8(path)));
  LogPlacement placement = place_library_log(named);
  if (notices != nullptr) notices->insert(notices->end(), placement.notices.begin(), placement.notices.end());
  if (!placement.refusal.empty()) return Err(ZovStoreError(sqlite::SqliteError{0, placement.refusal}));
  // Declared before the connection, which was opened through its file
  // layer and so must close first.
  std::shared_ptr<LogOwner> owner = LogOwner::create(named, placement.record);
  // No SQLITE_OPEN_URI: the path is a file name, never a "file:" URI with
  // options of its own. SQLite takes the name as UTF-8 on every system.
  auto opened = sqlite::Connection::open(common::path_to_utf8(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                         owner ? owner->vfs_name() : nullptr);
  if (!opened) return Err(with_log_note(ZovStoreError(std::move(opened).error()), named));
  sqlite::Connection connection = std::move(opened).value();
  if (auto kept = connection.set_checkpoint_on_close(false); !kept) {
    return Err(ZovStoreError(std::move(kept).error()));
  }
  if (auto looked = first_look(connection, placement.check_reason); !looked) {
    return Err(with_log_note(std::move(looked).error(), named));
  }
  KIV_TRY_VOID(connection.set_checkpoint_on_close(true));
  // The change log of the copy evidence lives in this connection, the one
  // the store writes through; without it, readers of the evidence list it
  // whole each time.
  (void)make_copy_change_log(connection);
  auto store = std::make_shared<ZovStore>(std::move(connection), path);
  store->keep_log_record(owner);
  if (!placement.check_reason.empty()) {
    if (owner) owner->clear_replaced_log_flag();
    if (notices != nullptr) {
      notices->push_back("the library file " + common::path_to_utf8(path) + " was checked before it is served (" +
                         placement.check_reason + ") and found whole");
    }
  }
  store->start_idle_checkpoints();
  sqlite::close_at_stop(store);
  return store;
}

}  // namespace kiv::zov_store
