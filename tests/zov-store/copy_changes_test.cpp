#include "zov-store/copy_changes.hpp"

#include <gtest/gtest.h>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::copy_changes_test {

using library_db_fixture::LibraryDb;
using library_db_fixture::sha;

std::string copy_sql(const std::string& copy_id, const std::string& item, char digit) {
  return "INSERT INTO artifact_copies VALUES ('" + copy_id + "','" + sha(digit) + "','" + item +
         "','" + copy_id + "','/s/" + copy_id + "','original','t');";
}
std::string artifact_sql(char digit) {
  return "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,first_seen_at) "
         "VALUES ('" +
         sha(digit) + "',10,'untrusted','t');";
}

CopyChangeMark mark_of(CopyChangeLog& log, ZovStore& store) {
  auto mark = log.mark(store);
  EXPECT_TRUE(mark) << mark.error().to_string();
  return mark ? *mark : CopyChangeMark{};
}

// Each write through the store names the copies whose evidence rows it may
// change, and the items whose generated copies may count for other
// products; a write to any other table, or one rolled back, leaves the
// log's mark where it was.
TEST(CopyChangeLog, EachWriteNamesWhatItTouched) {
  LibraryDb db;
  // c-zip (item 1) is an archive whose member c-m lies in item 2; c-x
  // (item 3) holds the same content as c-zip.
  db.exec_on_store(artifact_sql('a') + artifact_sql('b') + artifact_sql('c') + copy_sql("c-zip", "whi-1", 'a') +
                   copy_sql("c-m", "whi-2", 'b') + copy_sql("c-x", "whi-3", 'a') +
                   "INSERT INTO archive_members VALUES ('c-m','c-zip','" + sha('a') + "','m');");
  CopyChangeLog log;
  struct Case {
    const char* what;
    std::string sql;
    std::vector<std::string> copies;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"a copy added", copy_sql("c-new", "whi-4", 'c'), {"c-new"}, {"whi-4"}},
      {"a copy moved to another item", "UPDATE artifact_copies SET warehouse_item_id='whi-5' WHERE copy_id='c-new'",
       {"c-new"}, {"whi-4", "whi-5"}},
      {"an archive's content replaced", "UPDATE artifact_copies SET artifact_sha256='" + sha('c') +
       "' WHERE copy_id='c-zip'", {"c-m", "c-zip"}, {"whi-1"}},
      {"a product mapped to a content", "INSERT INTO artifact_mappings VALUES ('" + sha('a') +
       "','booth:1',NULL,NULL,'t')", {"c-x"}, {"whi-3"}},
      {"a content's size corrected", "UPDATE local_artifacts SET size_bytes=11 WHERE artifact_sha256='" + sha('b') + "'",
       {"c-m"}, {"whi-2"}},
      {"a managed file bound", "INSERT INTO managed_library_files VALUES (9,'c-zip','dl','t')", {"c-m", "c-zip"}, {}},
      {"the file bound to another copy", "INSERT OR REPLACE INTO managed_library_files VALUES (9,'c-x','dl','t')",
       {"c-m", "c-x", "c-zip"}, {}},
      {"a copy superseded", "INSERT INTO superseded_generated_copies VALUES ('c-x','" + sha('0') + "','t')",
       {"c-x"}, {}},
      {"an expansion recorded", "INSERT INTO archive_expansions VALUES ('c-zip','" + sha('c') +
       "','expanded',NULL,'t')", {"c-m", "c-zip"}, {}},
      {"a copy deleted", "DELETE FROM artifact_copies WHERE copy_id='c-new'", {"c-new"}, {"whi-5"}},
      {"two writes in one transaction", "BEGIN;" + copy_sql("c-y", "whi-6", 'b') +
       "DELETE FROM archive_members WHERE copy_id='c-m';COMMIT;", {"c-m", "c-y"}, {"whi-6"}},
      {"a copy put in another's place", "INSERT OR REPLACE INTO artifact_copies VALUES ('c-w','" + sha('b') +
       "','whi-7','c-m','/s/c-m','original','t'),('c-m2','" + sha('b') + "','whi-2','c-m','/s/c-m','original','t')",
       {"c-m", "c-m2", "c-w"}, {"whi-2", "whi-7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CopyChangeMark before = mark_of(log, *db);
    ASSERT_TRUE(before.last);
    db.exec_on_store(c.sql);
    const CopyChangeMark after = mark_of(log, *db);
    ASSERT_TRUE(after.last);
    EXPECT_GT(*after.last, *before.last);
    EXPECT_EQ(after.data_version, before.data_version);
    auto changes = log.changes(*db, before, after);
    ASSERT_TRUE(changes) << changes.error().to_string();
    ASSERT_TRUE(*changes);
    EXPECT_EQ((*changes)->copy_ids, c.copies);
    EXPECT_EQ((*changes)->item_ids, c.items);
  }
  for (const std::string& sql : std::vector<std::string>{
           "UPDATE local_artifacts SET inspection_state='admitted'",
           "INSERT INTO warehouse_items VALUES ('whi-9','N','whi-9','imported_material','t',NULL)",
           "INSERT INTO download_events(download_id,attempt,kind,source_url,resumable,occurred_at) "
           "VALUES ('d',1,'started','https://x',0,'t')",
           library_db_fixture::product_insert("booth:5"),
           "INSERT INTO zov_meta VALUES ('catalog_updated_seq','1')",
           "UPDATE managed_library_files SET bound_at='t2'",
           "BEGIN;" + copy_sql("c-gone", "whi-8", 'c') + "DELETE FROM artifact_copies;ROLLBACK;"}) {
    SCOPED_TRACE(sql);
    const CopyChangeMark before = mark_of(log, *db);
    db.exec_on_store(sql);
    EXPECT_EQ(mark_of(log, *db), before);
  }
}

// A commit by another connection is not in the log: it moves the mark's
// data version, and no changes are told across it, whatever it wrote. The
// marks read after it are followed again.
TEST(CopyChangeLog, AnotherConnectionsCommitCannotBeTold) {
  LibraryDb db;
  CopyChangeLog log;
  const CopyChangeMark start = mark_of(log, *db);
  db.exec("INSERT INTO warehouse_items VALUES ('whi-9','N','whi-9','imported_material','t',NULL);");
  const CopyChangeMark foreign = mark_of(log, *db);
  ASSERT_TRUE(foreign.last);
  EXPECT_NE(foreign.data_version, start.data_version);
  EXPECT_EQ(*foreign.last, *start.last);
  auto across = log.changes(*db, start, foreign);
  ASSERT_TRUE(across);
  EXPECT_FALSE(*across);
  db.exec_on_store(artifact_sql('a') + copy_sql("c-1", "whi-1", 'a'));
  const CopyChangeMark own = mark_of(log, *db);
  EXPECT_EQ(own.data_version, foreign.data_version);
  auto after = log.changes(*db, foreign, own);
  ASSERT_TRUE(after);
  ASSERT_TRUE(*after);
  EXPECT_EQ((*after)->copy_ids, std::vector<std::string>{"c-1"});
}

// The log lives in the store's connection only: opening a library, writing
// to it through the store and reading the log leave the file's schema as it
// was, and another connection sees no trace of the log.
TEST(CopyChangeLog, TheLibraryFileKeepsItsSchema) {
  test_support::TempDir dir;
  const auto path = dir.path() / "library.db";
  library_db_fixture::create_library_database(path, library_db_fixture::Flavour::Typed);
  auto raw = library_db_fixture::raw_connection(path);
  const auto schema = [&] { return library_db_fixture::file_schema(raw); };
  const auto before = schema();
  ASSERT_GT(before.size(), 10u);
  auto store = open_library_store(path);
  ASSERT_TRUE(store);
  {
    auto locked = (*store)->lock();
    ASSERT_TRUE(locked->execute_batch((artifact_sql('a') + copy_sql("c-1", "whi-1", 'a')).c_str()));
  }
  CopyChangeLog log;
  const CopyChangeMark mark = mark_of(log, **store);
  ASSERT_TRUE(mark.last);
  EXPECT_GT(*mark.last, 0);
  EXPECT_EQ(schema(), before);
  auto temporary = raw.prepare("SELECT count(*) FROM sqlite_temp_master");
  ASSERT_TRUE(temporary && temporary->step());
  EXPECT_EQ(temporary->column_int64(0).value_or(-1), 0);
  store->reset();
  EXPECT_EQ(schema(), before);
}

// Another connection's change of the schema moves the data version, and
// the log is checked again: a trigger that is gone or not as this program
// makes it is made anew, and the writes after are logged. A connection
// that cannot make the log (one that only reads) has none to trust.
TEST(CopyChangeLog, TheLogIsMadeAgainAfterASchemaChange) {
  LibraryDb db;
  CopyChangeLog log;
  const auto objects = [&] {
    auto locked = db.store->lock();
    auto select = locked->prepare("SELECT count(*) FROM sqlite_temp_master WHERE name LIKE 'copy_evidence_changes%'");
    return select && select->step() ? select->column_int64(0).value_or(-1) : -1;
  };
  // The table, its pruning, three triggers for each of seven tables and
  // four for rows deleted to make room.
  EXPECT_EQ(objects(), 27);
  ASSERT_TRUE(mark_of(log, *db).last);
  db.exec_on_store(
      "DROP TRIGGER temp.copy_evidence_changes_archive_members_delete;"
      "DROP TRIGGER temp.copy_evidence_changes_artifact_copies_update;"
      "CREATE TEMP TRIGGER copy_evidence_changes_artifact_copies_update AFTER UPDATE OF role ON "
      "main.artifact_copies BEGIN INSERT INTO copy_evidence_changes(copy_id) VALUES (new.copy_id); END;");
  EXPECT_EQ(objects(), 26);
  // The owner of the file rebuilds a table the log watches.
  db.exec(
      "BEGIN;CREATE TABLE new_members AS SELECT * FROM archive_members;DROP TABLE archive_members;"
      "ALTER TABLE new_members RENAME TO archive_members;COMMIT;");
  const CopyChangeMark after = mark_of(log, *db);
  ASSERT_TRUE(after.last);
  EXPECT_EQ(objects(), 27);
  db.exec_on_store(artifact_sql('a') + copy_sql("c-1", "whi-1", 'a') + copy_sql("c-2", "whi-1", 'a'));
  // The copies each write names: by the triggers made anew, and by those
  // that watch the rebuilt table again.
  const auto named = [&](const std::string& sql) {
    const CopyChangeMark before = mark_of(log, *db);
    db.exec_on_store(sql);
    auto changes = log.changes(*db, before, mark_of(log, *db));
    EXPECT_TRUE(changes && *changes);
    return changes && *changes ? (*changes)->copy_ids : std::vector<std::string>{};
  };
  EXPECT_EQ(named("UPDATE artifact_copies SET relative_path='moved' WHERE copy_id='c-1'"),
            std::vector<std::string>{"c-1"});
  EXPECT_EQ(named("INSERT INTO archive_members VALUES ('c-2','c-1','" + sha('a') + "','m')"),
            std::vector<std::string>{"c-2"});
  EXPECT_EQ(named("DELETE FROM archive_members"), std::vector<std::string>{"c-2"});

  CopyChangeLog on_reader;
  EXPECT_FALSE(mark_of(on_reader, *db.store->concurrent_reader()).last);
}

// A reader that fell further behind than the entries the log keeps is told
// that the log cannot answer; one within them is answered.
TEST(CopyChangeLog, AReaderTooFarBehindIsToldSo) {
  LibraryDb db;
  CopyChangeLog log;
  const CopyChangeMark start = mark_of(log, *db);
  const auto map_many = [&](int count, char digit) {
    db.exec_on_store("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                     std::to_string(count) + ") INSERT INTO artifact_mappings SELECT '" + sha(digit) +
                     "','booth:'||i,NULL,NULL,'t' FROM n;");
  };
  map_many(2000, 'a');
  const CopyChangeMark recent = mark_of(log, *db);
  map_many(static_cast<int>(kCopyChangeWindow) + 24, 'b');
  const CopyChangeMark now = mark_of(log, *db);
  ASSERT_EQ(*start.last, 0);
  EXPECT_EQ(*now.last, 2000 + kCopyChangeWindow + 24);
  auto too_far = log.changes(*db, start, now);
  ASSERT_TRUE(too_far);
  EXPECT_FALSE(*too_far);
  auto within = log.changes(*db, recent, now);
  ASSERT_TRUE(within);
  EXPECT_TRUE(*within);
}

}  // namespace kiv::zov_store::copy_changes_test
