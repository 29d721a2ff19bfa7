#include "zov-store/zov_store_opener.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "common/path_text.hpp"
#include "zov-store/copy_changes.hpp"

namespace kiv::zov_store {

sqlite::SqlResult<void> set_library_page_cache(sqlite::Connection& connection) {
  KIV_TRY(auto size, connection.prepare("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"));
  KIV_TRY(const bool row, size.step());
  if (!row) return ok;
  KIV_TRY(const std::int64_t bytes, size.column_int64(0));
  if (bytes > std::int64_t{kLibraryPageCacheKib} * 1024) return ok;
  return connection.execute("PRAGMA cache_size = -" + std::to_string(kLibraryPageCacheKib));
}

ZovResult<ZovStorePtr> open_library_store(const std::filesystem::path& path) {
  // No SQLITE_OPEN_URI: the path is a file name, never a "file:" URI with
  // options of its own. SQLite takes the name as UTF-8 on every system.
  KIV_TRY(auto connection, sqlite::Connection::open(common::path_to_utf8(path),
                                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  // A write-protected file opens read-only; the store needs to write.
  if (sqlite3_db_readonly(connection.handle(), "main") != 0) {
    return Err(ZovStoreError(sqlite::SqliteError{SQLITE_READONLY, "library database is read-only"}));
  }
  KIV_TRY_VOID(connection.set_busy_timeout(kLibraryBusyTimeoutMs));
  KIV_TRY_VOID(set_library_page_cache(connection));
  {
    KIV_TRY(auto select,
            connection.prepare("SELECT value FROM zov_meta WHERE key = 'format_version'"));
    KIV_TRY(const bool row, select.step());
    if (!row) return Err(ZovStoreError::unsupported_format("missing"));
    KIV_TRY(std::string format, select.column_text(0));
    if (format != kLibraryFormatVersion) {
      return Err(ZovStoreError::unsupported_format(std::move(format)));
    }
  }
  // The change log of the copy evidence lives in this connection, the one
  // the store writes through; without it, readers of the evidence list it
  // whole each time.
  (void)make_copy_change_log(connection);
  auto store = std::make_shared<ZovStore>(std::move(connection), path);
  store->start_idle_checkpoints();
  sqlite::close_at_stop(store);
  return store;
}

}  // namespace kiv::zov_store
