/*
 * Checks the one-time copy of the host's tasks from an older combined database into the store. The
 * import attaches the legacy database under its own schema name, checks its version and format,
 * copies the tasks of certain commands with their events and idempotency rows, and leaves a marker
 * in kiv_metadata. The marker makes later imports do nothing. A refused or failed import must
 * leave no rows, no marker, no open transaction and nothing attached, so that a later start can
 * try again.
 */
#include "orchestrator/sqlite_task_store/legacy_import.hpp"

#include <fstream>

#include "store_fixture.hpp"

namespace kiv::orchestrator {
namespace legacy_import_test {

using testing::count_rows;
using testing::exec;
using testing::query_int;
using testing::query_text;
using testing::raw_connection;
using testing::TempDir;

// A legacy combined database: tasks A (an environment command), B (a demo),
// C (a library command) and D (no idempotency record), each with events, and
// a lease and a domain record that stay behind.
void write_legacy_database(const std::filesystem::path& path) {
  // Opening a store creates the full schema. The returned pointer is dropped at the end of the
  // statement, before the raw connection opens the same file.
  testing::open_or_die(path);
  auto connection = raw_connection(path);
  // Event ids of the four tasks are interleaved on purpose for the tests: A has 10 and 12, C has
  // 11. A copy that numbered events anew would give other ids than the expected 10, 12 and 13.
  exec(connection, R"sql(
    INSERT INTO tasks(task_id, correlation_id, state, revision, created_at, updated_at) VALUES
      ('A', 'corr-A', 'succeeded', 2, 't1', 't2'),
      ('B', 'corr-B', 'running', 1, 't1', 't1'),
      ('C', 'corr-C', 'queued', 1, 't1', 't1'),
      ('D', 'corr-D', 'queued', 1, 't1', 't1');
    INSERT INTO task_events(event_id, task_id, revision, kind, state, occurred_at,
                            correlation_id, payload_json) VALUES
      (10, 'A', 1, 'accepted', 'queued', 't1', 'corr-A', 'null'),
      (11, 'C', 1, 'accepted', 'queued', 't1', 'corr-C', 'null'),
      (12, 'A', 2, 'completed', 'succeeded', 't2', 'corr-A', '{"ok":true}'),
      (13, 'B', 1, 'accepted', 'queued', 't1', 'corr-B', 'null'),
      (14, 'D', 1, 'accepted', 'queued', 't1', 'corr-D', 'null');
    INSERT INTO command_idempotency VALUES
      ('environment.checkNetwork', 'k1', 'f1', 'A', '{"taskId":"A"}', 't1'),
      ('task.startDemo', 'k2', 'f2', 'B', '{"taskId":"B"}', 't1'),
      ('library.importFolders', 'k3', 'f3', 'C', '{"taskId":"C"}', 't1');
    INSERT INTO production_domain_records VALUES ('plan-1', 'plan', 'A', '{}', '{}', 't1');
    INSERT INTO project_lease_generations VALUES ('sha256:00', 3);
  )sql");
}

// Joins the first column of the rows with commas, so a test can compare a whole result, its order
// included, with one string. No rows give an empty string.
std::string column_list(sqlite::Connection& connection, const char* sql) {
  std::string out;
  auto statement = connection.prepare(sql);
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (!out.empty()) out += ",";
    out += *statement->column_text(0);
  }
  return out;
}

class LegacyImportTest : public ::testing::Test {
 protected:
  LegacyImportTest() : store_(testing::open_or_die(dir_ / "tasks.db")) {}

  // Gives the value left by a completed import, or nothing if none has completed.
  std::optional<std::string> marker() {
    auto locked = store_->lock();
    return query_text(locked.connection(),
                      "SELECT value FROM kiv_metadata WHERE key = 'module_split_import_v1'");
  }
  std::int64_t rows(const std::string& table) {
    auto locked = store_->lock();
    return count_rows(locked.connection(), table);
  }
  // Nothing of the import stays attached or in the temp schema.
  void expect_clean_connection() {
    auto locked = store_->lock();
    // The temp schema can be listed by SQLite once a connection has used it, so it is filtered out
    // here and checked for leftover objects by the next query.
    EXPECT_EQ(column_list(locked.connection(),
                          "SELECT name FROM pragma_database_list WHERE name <> 'temp'"),
              "main");
    EXPECT_EQ(query_int(locked.connection(), "SELECT COUNT(*) FROM temp.sqlite_master"), 0);
    EXPECT_FALSE(locked->in_transaction());
  }

  TempDir dir_;
  TaskStorePtr store_;
};

TEST_F(LegacyImportTest, CopiesTheHostsTasksOnce) {
  const auto legacy = dir_ / "legacy.db";
  write_legacy_database(legacy);

  auto imported = import_legacy_task_database(*store_, legacy);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(marker(), "host");
  {
    auto locked = store_->lock();
    auto& connection = locked.connection();
    // C is left out because it came from a library command, D because no idempotency row tells
    // which command made it.
    EXPECT_EQ(column_list(connection, "SELECT task_id || ':' || state || ':' || revision "
                                      "FROM tasks ORDER BY task_id"),
              "A:succeeded:2,B:running:1");
    // Whole rows, event ids included.
    EXPECT_EQ(column_list(connection, "SELECT event_id || ':' || task_id || ':' || payload_json "
                                      "FROM task_events ORDER BY event_id"),
              "10:A:null,12:A:{\"ok\":true},13:B:null");
    EXPECT_EQ(column_list(connection, "SELECT command_kind || ':' || task_id "
                                      "FROM command_idempotency ORDER BY task_id"),
              "environment.checkNetwork:A,task.startDemo:B");
  }
  // The record plan-1 belongs to task A, which was copied, and still it is not taken along.
  EXPECT_EQ(rows("production_domain_records"), 0);
  EXPECT_EQ(rows("project_lease_generations"), 0);
  expect_clean_connection();

  // A second start does nothing, even after the legacy file changed.
  {
    // Task E has an environment command and would qualify for the copy. The count stays at 2
    // because the marker ends the second import before it looks at such rows.
    auto connection = raw_connection(legacy);
    exec(connection,
         "INSERT INTO tasks(task_id, correlation_id, state, revision, created_at, updated_at) "
         "VALUES ('E', 'c', 'queued', 1, 't', 't');"
         "INSERT INTO command_idempotency VALUES ('environment.x', 'k9', 'f', 'E', '{}', 't')");
  }
  ASSERT_TRUE(import_legacy_task_database(*store_, legacy));
  EXPECT_EQ(rows("tasks"), 2);
}

TEST_F(LegacyImportTest, NothingToImport) {
  std::filesystem::create_directory(dir_ / "folder.db");
  // A missing file, a folder, and the store's own file in two spellings. These count as success
  // without a marker, so a legacy database that appears later can still be imported.
  for (const auto& path : {dir_ / "missing.db", dir_ / "folder.db", dir_ / "tasks.db",
                           dir_ / "." / "tasks.db"}) {
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(import_legacy_task_database(*store_, path));
    EXPECT_FALSE(marker());
  }
}

TEST_F(LegacyImportTest, PathsWithUriCharactersAttach) {
#ifdef _WIN32
  // '?' cannot stand in a Windows file name; '#', '%' and '=' still need escaping in the URI.
  const auto legacy = dir_ / "odd #1 x=%41 dir" / "legacy #%.db";
#else
  // Left as they are in a URI, '?' would start the parameters, '#' would end the path and %41
  // would be read as the letter A, so a different file would be named.
  const auto legacy = dir_ / "odd #1?x=%41 dir" / "legacy #?%.db";
#endif
  std::filesystem::create_directories(legacy.parent_path());
  write_legacy_database(legacy);
  auto imported = import_legacy_task_database(*store_, legacy);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(rows("tasks"), 2);
  EXPECT_EQ(marker(), "host");
}

TEST_F(LegacyImportTest, RefusedLegacyDatabasesChangeNothing) {
  struct Case {
    const char* name;
    const char* setup;
    const char* display;
  };
  // Each setup spoils one thing in an otherwise valid legacy database. The version is reported
  // with the prefix legacy-migration-, a wrong format by its value, and a missing row or table as
  // the SQLite error.
  const Case cases[] = {
      {"older schema", "PRAGMA user_version = 1", "unsupported SQLite task format legacy-migration-1"},
      {"other format", "UPDATE kiv_metadata SET value = '0.2'", "unsupported SQLite task format 0.2"},
      {"no format row", "DELETE FROM kiv_metadata",
       "SQLite task store failed: Query returned no rows"},
      {"no metadata", "DROP TABLE kiv_metadata",
       "SQLite task store failed: no such table: legacy.kiv_metadata"},
  };
  // The same store serves all the cases, so an attachment left behind by one refusal would also
  // disturb the next import.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other;
    const auto legacy = other / "legacy.db";
    write_legacy_database(legacy);
    {
      auto connection = raw_connection(legacy);
      exec(connection, c.setup);
    }
    auto imported = import_legacy_task_database(*store_, legacy);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().to_string(), c.display);
    EXPECT_EQ(rows("tasks"), 0);
    EXPECT_FALSE(marker());
    expect_clean_connection();
  }
}

TEST_F(LegacyImportTest, CollidingTaskRollsBackTheWholeCopy) {
  const auto legacy = dir_ / "legacy.db";
  write_legacy_database(legacy);
  {
    // The store already has its own task B, so the copy of the legacy B hits the primary key.
    auto locked = store_->lock();
    exec(locked.connection(),
         "INSERT INTO tasks(task_id, correlation_id, state, revision, created_at, updated_at) "
         "VALUES ('B', 'mine', 'queued', 1, 't', 't')");
  }
  auto imported = import_legacy_task_database(*store_, legacy);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().to_string(),
            "SQLite task store failed: UNIQUE constraint failed: tasks.task_id");
  // The one remaining task is the store's own B. Task A must be gone as well, although nothing was
  // wrong with it.
  EXPECT_EQ(rows("tasks"), 1);
  EXPECT_EQ(rows("task_events"), 0);
  EXPECT_FALSE(marker());
  expect_clean_connection();

  // Once the collision is gone, the next start imports.
  {
    auto locked = store_->lock();
    exec(locked.connection(), "DELETE FROM tasks");
  }
  // This works because the failed import set no marker; A and B make up the 2 tasks.
  ASSERT_TRUE(import_legacy_task_database(*store_, legacy));
  EXPECT_EQ(rows("tasks"), 2);
}

TEST_F(LegacyImportTest, UnreadableLegacyFileIsADatabaseError) {
  const auto legacy = dir_ / "junk.db";
  std::ofstream(legacy, std::ios::binary) << "definitely not a database file, just some plain text here....";
  auto imported = import_legacy_task_database(*store_, legacy);
  // The text in the file is no SQLite database, which shows when SQLite reads it; the connection
  // must be left clean after that failure too.
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().kind(), TaskStoreError::Kind::Database);
  expect_clean_connection();
}

TEST(LegacyAttachUri, EscapesAndSeparators) {
  struct Case {
    const char* path;
    const char* uri;
  };
  const Case cases[] = {
      {"/data/tasks.db", "file:/data/tasks.db?mode=ro"},
      {"C:\\data\\a#b?c%d.db", "file:C:/data/a%23b%3Fc%25d.db?mode=ro"},
      {"\\\\?\\C:\\data\\tasks.db", "file:C:/data/tasks.db?mode=ro"},
      {"%3F", "file:%253F?mode=ro"},
  };
  for (const Case& c : cases) EXPECT_EQ(legacy_attach_uri(c.path), c.uri) << c.path;
}

// Either separator splits a path, and doubled separators and "." parts are ignored. Letter case
// counts, a leading slash counts, and the last name must match as a whole, so tasks.db2 is a
// different file.
TEST(LegacyAttachUri, PathEqualityByComponents) {
  EXPECT_TRUE(same_path_components("C:\\data\\tasks.db", "C:/data/tasks.db"));
  EXPECT_TRUE(same_path_components("/data//tasks.db", "/data/./tasks.db"));
  EXPECT_FALSE(same_path_components("C:\\Data\\tasks.db", "C:/data/tasks.db"));
  EXPECT_FALSE(same_path_components("/data/tasks.db", "data/tasks.db"));
  EXPECT_FALSE(same_path_components("/data/tasks.db", "/data/tasks.db2"));
}

}  // namespace
}  // namespace kiv::orchestrator
