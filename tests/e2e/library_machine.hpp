// A fixture machine for the library families through the built binary: a
// data root holding the fixture library database and its stored files (the
// data root is the managed root), and the environment that names it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/library_view_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::test {

struct LibraryMachine {
  kiv::test_support::TempDir dir;
  std::filesystem::path data_root = dir.path() / "data";
  std::filesystem::path outside = dir.path() / "elsewhere";

  // Without the library the data root is empty: no library services start.
  explicit LibraryMachine(bool with_library = true) {
    namespace db_fixture = kiv::zov_store::library_db_fixture;
    namespace fixture = kiv::test_support::library_view_fixture;
    std::filesystem::create_directories(data_root);
    if (!with_library) return;
    const std::filesystem::path database = data_root / "library.sqlite3";
    db_fixture::create_library_database(database, db_fixture::Flavour::Typed);
    auto raw = db_fixture::raw_connection(database);
    const std::string sql = fixture::library_view_fixture_sql(data_root, outside);
    EXPECT_TRUE(raw.execute_batch(sql.c_str()));
    fixture::write_library_view_files(data_root, outside);
  }
  std::vector<std::string> environment(bool with_data_root = true) const {
    const std::string root = dir.path().string();
    std::vector<std::string> env = {"HOME=" + root, "LOCALAPPDATA=" + root + "/local",
                                    "APPDATA=" + root + "/roaming", "PATH=/usr/bin:/bin"};
    if (with_data_root) env.push_back("KIV_DATA_ROOT=" + data_root.string());
    return env;
  }
  std::filesystem::path tasks() const { return dir.path() / "tasks.db"; }
};

}  // namespace kiv::test
