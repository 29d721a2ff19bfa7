// Opening the library database for the service configuration.
//
// The library database is created and migrated by another component; the
// provider only opens an existing file. The opener opens it read-write
// without creating it, gives the connection a busy timeout, leaves the
// journal mode and the foreign-key setting as the file has them, and accepts
// only the format this program reads ("v0.2" in zov_meta): a file of any
// other format gives no store, so no library service is built over it.
// The file's schema is left as it is: the change log of the copy evidence
// (copy_changes.hpp) is made in the connection only, as temporary objects.
#pragma once

#include <filesystem>
#include <string_view>

#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

inline constexpr std::string_view kLibraryFormatVersion = "v0.2";

// The page cache a library connection keeps, in KiB, when the whole file
// fits in it. The library list reads every copy row on each call; with
// SQLite's default of 2 MiB, a library of more than a few thousand copies
// is read from the file again on every call, one read call a page (on
// Windows a ReadFile, which under Wine is a round trip). A cache smaller
// than the file saves nothing on such reads (each pass drops what the next
// one needs first), so a larger file keeps the default.
inline constexpr int kLibraryPageCacheKib = 32768;

// Gives a connection to the library the cache above, when its file fits.
sqlite::SqlResult<void> set_library_page_cache(sqlite::Connection& connection);

// The store over the database at `path`. Errors: Database (no such file, not
// a database, no zov_meta table), UnsupportedFormat carrying "missing" or the
// format text found.
ZovResult<ZovStorePtr> open_library_store(const std::filesystem::path& path);

}  // namespace kiv::zov_store
