// The reads of the managed files beside the passes over the copies, over a
// library file without the secondary indexes (a file of an older maker may
// lack them): their answers, and that they step the managed files and the
// archive members, not every copy.
#include "zov-store/library_copy_scan.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::library_copy_scan_test {

using library_db_fixture::LibraryDb;
using library_db_fixture::sha;

int count_progress(void* steps) {
  ++*static_cast<std::size_t*>(steps);
  return 0;
}

TEST(LibraryCopyScan, ManagedReadsWithoutSecondaryIndexesStepNotEveryCopy) {
  LibraryDb db;
  constexpr int kCopies = 3000;
  std::string sql = "BEGIN;";
  for (int n = 0; n < kCopies; ++n) {
    const std::string id = "cpy-" + std::to_string(n);
    sql += "INSERT INTO artifact_copies VALUES ('" + id + "','" + sha(n == 10 ? 'a' : 'b') + "','whi-1','" + id +
           ".zip','/w/" + id + ".zip','original','t');";
  }
  // cpy-10 and cpy-20 are managed files; no archive is expanded yet.
  sql += "INSERT INTO managed_library_files VALUES (7,'cpy-10','d','t'),(5,'cpy-20','d','t');"
         "DROP INDEX managed_library_files_copy; DROP INDEX archive_members_parent; COMMIT; ANALYZE;";
  db.exec(sql);

  auto store = open_library_store(db.path);
  ASSERT_TRUE(store);
  std::size_t steps = 0;  // hundreds of virtual machine steps
  {
    auto locked = (*store)->lock();
    sqlite3_progress_handler(locked->handle(), 100, count_progress, &steps);
  }
  auto rowids = list_managed_copy_rowids(**store);
  auto members = list_managed_archive_members(**store);
  ASSERT_TRUE(rowids && members);
  EXPECT_EQ(*rowids, (std::vector<std::pair<std::int64_t, std::int64_t>>{{11, 7}, {21, 5}}));
  EXPECT_TRUE(members->empty());
  // Stepping every copy takes several steps a copy.
  EXPECT_LT(steps * 100, static_cast<std::size_t>(kCopies));

  // cpy-10 is then expanded into cpy-11 and cpy-12 (the second recorded
  // with other content of its parent).
  db.exec("INSERT INTO archive_members VALUES ('cpy-11','cpy-10','" + sha('a') + "','m1'),('cpy-12','cpy-10','" +
          sha('c') + "','m2');");
  members = list_managed_archive_members(**store);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ(members->at(0).member_rowid, 12);
  EXPECT_EQ(members->at(0).downloadable_id, 7);
  EXPECT_TRUE(members->at(0).parent_current);
  EXPECT_EQ(members->at(1).member_rowid, 13);
  EXPECT_FALSE(members->at(1).parent_current);
}

}  // namespace kiv::zov_store::library_copy_scan_test
