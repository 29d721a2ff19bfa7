// The library store on Windows: its file and its reading connections are
// opened by a path that need not be ASCII (SQLite takes file names as UTF-8,
// never in the ANSI code page).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "common/path_text.hpp"
#include "orchestrator/sqlite/sqlite.hpp"
#include "windows/windows_child.hpp"
#include "zov-store/library_copy_scan.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kiv::library_store_windows_test {

TEST(WindowsLibraryStore, OpensAFileUnderANonAsciiFolder) {
  windows_child::TempFolder folder;
  const std::filesystem::path place = folder.path() / common::path_from_utf8("ライブラリ Bibliothèque");
  std::filesystem::create_directories(place);
  const std::filesystem::path file = place / "library.sqlite3";
  {
    auto created = orchestrator::sqlite::Connection::open(common::path_to_utf8(file),
                                                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(created);
    const std::string sql = "CREATE TABLE zov_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                            "INSERT INTO zov_meta VALUES ('format_version','" +
                            std::string(zov_store::kLibraryFormatVersion) + "');";
    ASSERT_TRUE(created->execute_batch(sql.c_str()));
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  auto store = zov_store::open_library_store(file);
  ASSERT_TRUE(store) << store.error().to_string();
  zov_store::ZovStore* reader = (*store)->concurrent_reader();
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(zov_store::read_data_version(*reader));
}

}  // namespace kiv::library_store_windows_test
