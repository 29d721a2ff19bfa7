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
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// a database, no zov_meta table, a failed check, a log beside it written for
// another file that could not be set aside or whose index another program
// uses, a log set aside that was moved back beside a file written since),
// UnsupportedFormat carrying "missing" or the format text found.
//
// Before the file is opened, a log an earlier start set aside and did not
// say so goes back under its name, or is named (log_owner.hpp), and the log
// beside the file is placed: a log its content proves written for another
// file is set aside. The first look (the format, and `PRAGMA quick_check`
// where the placement asks for one) runs, where a log is to be set aside,
// on the file alone before the log is moved, else on a connection that
// writes nothing into the file when it closes, so a file that cannot be
// read or is refused is left with its log as it was found; the error then
// names the log and what moving it away would give back. A file that does
// not read alone is looked at with its log, on that connection, before it
// is refused: a log that makes it whole is its own. `notices`, when given,
// receives the lines that say what was set aside, or checked.
ZovResult<ZovStorePtr> open_library_store(const std::filesystem::path& path,
                                          std::vector<std::string>* notices = nullptr);
// The same, each line handed to `notices` as soon as it holds: a line that
// says where a log was set aside is said before the record forgets it.
using NoticeSink = std::function<void(std::string)>;
ZovResult<ZovStorePtr> open_library_store(const std::filesystem::path& path, const NoticeSink& notices);

}  // namespace kiv::zov_store
