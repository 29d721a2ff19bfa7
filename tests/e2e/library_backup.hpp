// A library backup of another program's for the tests that restore one
// beside the provider: a library file of its own with one row, and the
// check that a file reads whole with that row alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::test {

// A backup at `backup` holding the item "whi-restored" and `padding` rows
// of its own in a table an import does not write (so that pages of it
// differ from those of another library file).
inline void make_library_backup(const std::filesystem::path& backup, int padding = 0) {
  namespace fixture = zov_store::library_db_fixture;
  fixture::create_library_database(backup, fixture::Flavour::Typed);
  auto raw = fixture::raw_connection(backup);
  EXPECT_TRUE(raw.execute("INSERT INTO warehouse_items VALUES ('whi-restored','Restored','Restored',"
                          "'imported_material','2026-01-01T00:00:00.000Z',NULL)"));
  for (int i = 0; i < padding; ++i) {
    EXPECT_TRUE(raw.execute("INSERT INTO zov_meta VALUES ('pad-" + std::to_string(i) + "', '" +
                            std::string(900, 'p') + "')"));
  }
  EXPECT_TRUE(raw.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// The library file at `path` opens whole with the backup's row alone.
inline void expect_backup_whole(const std::filesystem::path& path) {
  auto raw = zov_store::library_db_fixture::raw_connection(path);
  auto check = raw.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check) << check.error().message;
  auto checked = check->step();
  ASSERT_TRUE(checked && *checked) << (checked ? "no row" : checked.error().message);
  EXPECT_EQ(check->column_text(0).value_or(""), "ok");
  auto items = raw.prepare("SELECT group_concat(warehouse_item_id, ',') FROM warehouse_items");
  ASSERT_TRUE(items && items->step().value_or(false));
  EXPECT_EQ(items->column_text(0).value_or(""), "whi-restored");
}

}  // namespace kiv::test
