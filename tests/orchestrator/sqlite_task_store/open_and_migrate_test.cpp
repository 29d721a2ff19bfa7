#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/sqlite_task_store/schema.hpp"
#include "store_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::orchestrator {
namespace open_and_migrate_test {

using testing::count_rows;
using testing::exec;
using testing::query_int;
using testing::query_text;
using testing::raw_connection;
using testing::TempDir;

// Keeps the nine permission bits, so the results compare directly with octal modes.
unsigned mode_of(const std::filesystem::path& path) { return kiv::test_support::file_mode(path) & 0777u; }

// Lists tables and indexes as "type name" in sorted order, without SQLite's own objects, so a
// whole schema can be compared at once.
std::vector<std::string> schema_objects(sqlite::Connection& connection) {
  std::vector<std::string> names;
  auto statement = connection.prepare(
      "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1");
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    names.push_back(*statement->column_text(0));
  }
  return names;
}

// A database file at schema version 1, as the first schema step leaves it.
void write_version_1_file(const std::filesystem::path& path) {
  // Uses the store's own script and version statement, so the prepared file follows the real first
  // step.
  auto connection = raw_connection(path);
  exec(connection, schema::kStep1Script);
  exec(connection, schema::kSetVersion1);
}

TEST(TaskStoreOpen, FreshFileInMissingFolderGetsTheWholeSchema) {
  TempDir dir;
  // Neither a nor a/b exists yet; the open has to create both, and with access for the owner
  // alone.
  const auto path = dir / "a/b/tasks.db";
  auto store = open_task_store(path);
  ASSERT_TRUE(store) << store.error().to_string();

  if (kiv::test_support::kPosixFileModes) {
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    // The log is present because the store is still open; it holds task data too and gets the same
    // mode as the database.
    EXPECT_EQ(mode_of(dir / "a/b/tasks.db-wal"), 0600u);
  }

  auto connection = raw_connection(path);
  EXPECT_EQ(query_int(connection, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_text(connection, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count_rows(connection, "kiv_metadata"), 1);
  EXPECT_EQ(query_text(connection, "SELECT key || '=' || value FROM kiv_metadata"),
            "format_version=0.1");
  // The result of both steps together, in the order of the query: indexes before tables, and '_'
  // before 's', so task_events_after_revision comes before tasks_live.
  const std::vector<std::string> expected = {
      "index idx_domain_records_task",   "index task_events_after_revision",
      "index tasks_live",
      "table command_idempotency",       "table kiv_metadata",
      "table production_domain_records", "table project_lease_generations",
      "table project_mutation_leases",   "table task_events",
      "table tasks",
  };
  EXPECT_EQ(schema_objects(connection), expected);
  // Every table is STRICT.
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM pragma_table_list "
                                  "WHERE schema = 'main' AND name NOT LIKE 'sqlite_%' AND strict = 0"),
            0);
}

TEST(TaskStoreOpen, ConnectionEnforcesForeignKeysAndFullSync) {
  TempDir dir;
  auto store = testing::open_or_die(dir / "tasks.db");
  auto locked = store->lock();
  // Both settings belong to a connection and are not stored in the file, so they are read over the
  // store's own connection; a raw one would not show them.
  EXPECT_EQ(query_int(locked.connection(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(locked.connection(), "PRAGMA synchronous"), 2);  // FULL
  // Tries the setting out as well: an event for a task that does not exist must be refused.
  auto insert = locked->execute(
      "INSERT INTO task_events(task_id, revision, kind, state, occurred_at, correlation_id, "
      "payload_json) VALUES ('missing', 1, 'accepted', 'queued', 't', 'c', 'null')");
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().message, "FOREIGN KEY constraint failed");
}

TEST(TaskStoreOpen, ReopeningAtVersion2ChangesNothing) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  testing::open_or_die(path);
  {
    auto connection = raw_connection(path);
    // The probe row would be lost if the open built the table anew. The 2 rows at the end are the
    // probe and format_version.
    exec(connection, "INSERT INTO kiv_metadata(key, value) VALUES ('probe', 'kept')");
  }
  testing::open_or_die(path);
  auto connection = raw_connection(path);
  EXPECT_EQ(query_int(connection, "PRAGMA user_version"), 2);
  EXPECT_EQ(count_rows(connection, "kiv_metadata"), 2);
}

TEST(TaskStoreOpen, Version1FileRunsOnlyTheSecondStep) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  write_version_1_file(path);
  {
    auto connection = raw_connection(path);
    exec(connection,
         "INSERT INTO tasks(task_id, correlation_id, state, revision, created_at, updated_at) "
         "VALUES ('task-old', 'corr', 'running', 3, 'c', 'u')");
  }
  // Had the first step run again, it would have failed on the tables that exist already. The old
  // task keeps its state, and the table of the second step is there and empty.
  ASSERT_TRUE(open_task_store(path));
  auto connection = raw_connection(path);
  EXPECT_EQ(query_int(connection, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_text(connection, "SELECT state FROM tasks WHERE task_id = 'task-old'"),
            "running");
  EXPECT_EQ(count_rows(connection, "production_domain_records"), 0);
}

TEST(TaskStoreOpen, NegativeVersionRunsTheSecondStep) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  write_version_1_file(path);
  {
    auto connection = raw_connection(path);
    // A version below 2 that is not 0 counts as having had the first step. With -4 the open
    // therefore runs the second step and ends at 2; the tables of the first step are already
    // there.
    exec(connection, "PRAGMA user_version = -4");
  }
  ASSERT_TRUE(open_task_store(path));
  auto connection = raw_connection(path);
  EXPECT_EQ(query_int(connection, "PRAGMA user_version"), 2);
  EXPECT_EQ(count_rows(connection, "production_domain_records"), 0);
}

TEST(TaskStoreOpen, RefusedFilesAndTheirTexts) {
  struct Case {
    const char* name;
    const char* setup;  // run on a version-2 file made by the store
    const char* display;
  };
  // A missing row and a missing table differ: without the row the format is reported as "missing",
  // without the table the SQLite error comes through.
  const Case cases[] = {
      {"newer schema", "PRAGMA user_version = 3",
       "unsupported SQLite task format migration-3"},
      {"no format row", "DELETE FROM kiv_metadata", "unsupported SQLite task format missing"},
      {"other format", "UPDATE kiv_metadata SET value = '0.2' WHERE key = 'format_version'",
       "unsupported SQLite task format 0.2"},
      {"no metadata table", "DROP TABLE kiv_metadata",
       "SQLite task store failed: no such table: kiv_metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "tasks.db";
    testing::open_or_die(path);
    {
      auto connection = raw_connection(path);
      exec(connection, c.setup);
    }
    auto store = open_task_store(path);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(), c.display);
  }
}

TEST(TaskStoreOpen, NewerVersionIsLeftAloneButSwitchedToWal) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  {
    auto connection = raw_connection(path);
    exec(connection, "CREATE TABLE future(x INTEGER) STRICT; PRAGMA user_version = 7");
    // Shows that the file starts in the default journal mode, so the "wal" found afterwards was
    // set by the open.
    EXPECT_EQ(query_text(connection, "PRAGMA journal_mode"), "delete");
  }
  auto store = open_task_store(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), TaskStoreError::Kind::UnsupportedFormat);
  EXPECT_EQ(store.error().debug_string(), "UnsupportedFormat(\"migration-7\")");
  auto connection = raw_connection(path);
  // The switch to WAL comes before the version is judged and stays after the refusal. Version 7
  // and the unknown table are untouched.
  EXPECT_EQ(query_text(connection, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(connection, "PRAGMA user_version"), 7);
  EXPECT_EQ(schema_objects(connection), std::vector<std::string>{"table future"});
}

TEST(TaskStoreOpen, FailedFirstStepRollsBackCompletely) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  {
    // A stray table with a name of the first step makes its script fail
    // half-way, after kiv_metadata and its row were created.
    auto connection = raw_connection(path);
    exec(connection, "CREATE TABLE task_events(x)");
  }
  auto store = open_task_store(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().to_string(), "SQLite task store failed: table task_events already exists");
  auto connection = raw_connection(path);
  // The first step and its version are one transaction. With the version still 0 and the stray
  // table alone in the schema, nothing remains that would stop a later first step.
  EXPECT_EQ(query_int(connection, "PRAGMA user_version"), 0);
  EXPECT_EQ(schema_objects(connection), std::vector<std::string>{"table task_events"});
}

TEST(TaskStoreOpen, FailedSecondStepKeepsTheFirstAndIsRetried) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  {
    auto connection = raw_connection(path);
    // This name belongs to the second step, so the first can finish and commit before the failure.
    exec(connection, "CREATE TABLE production_domain_records(x)");
  }
  // The first attempt starts at version 0 and the second at version 1, where just the second step
  // is left. Both must fail in the same way and leave the same state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto store = open_task_store(path);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(),
              "SQLite task store failed: table production_domain_records already exists");
    auto connection = raw_connection(path);
    EXPECT_EQ(query_int(connection, "PRAGMA user_version"), 1);
    EXPECT_EQ(query_text(connection, "SELECT value FROM kiv_metadata"), "0.1");
    EXPECT_FALSE(query_int(connection, "SELECT 1 FROM sqlite_master "
                                       "WHERE name = 'idx_domain_records_task'"));
  }
  {
    auto connection = raw_connection(path);
    exec(connection, "DROP TABLE production_domain_records");
  }
  // With the obstacle gone the open carries on from version 1 and needs no other repair.
  ASSERT_TRUE(open_task_store(path));
  auto connection = raw_connection(path);
  EXPECT_EQ(query_int(connection, "PRAGMA user_version"), 2);
}

TEST(TaskStoreOpen, UnusableFilesAndPathsAreDatabaseErrors) {
  TempDir dir;
  {
    std::ofstream(dir / "junk.db") << "this is not an SQLite database, only some text........";
  }
  auto junk = open_task_store(dir / "junk.db");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().to_string(), "SQLite task store failed: file is not a database");

  {
    std::ofstream(dir / "plain") << "x";
  }
  // A regular file stands where a folder is needed, so creating the folders fails before SQLite is
  // involved. The error is still a Database one and ends with the system's text.
  auto under_file = open_task_store(dir / "plain/sub/tasks.db");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind(), TaskStoreError::Kind::Database);
  EXPECT_THAT(under_file.error().to_string(),
              ::testing::AllOf(::testing::StartsWith("SQLite task store failed: "),
                               ::testing::EndsWith("Not a directory")));
}

// Returns the whole content; a file that cannot be opened gives an empty string.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A task database as a kill leaves it: the file holds a table of padding
// over many pages, and a log beside it the frames of a later commit.
void write_file_with_log(const std::filesystem::path& path) {
  testing::open_or_die(path);
  auto connection = raw_connection(path);
  exec(connection, "CREATE TABLE padding (x)");
  // A row of 3000 characters fills most of a 4096-byte page, so two do not fit on one and the
  // table spreads over about 100 pages.
  for (int i = 0; i < 100; ++i) {
    exec(connection, ("INSERT INTO padding VALUES ('" + std::string(3000, 'p') + "')").c_str());
  }
  // Moves everything so far into the database file and empties the log, so the log then holds just
  // the commit that follows.
  exec(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
  exec(connection, "INSERT INTO kiv_metadata(key, value) VALUES ('after', 'the checkpoint')");
  // Closing the last connection would normally write the log back and delete it. Turning that off
  // leaves both files as after a kill.
  ASSERT_TRUE(connection.set_checkpoint_on_close(false));
}

// One page of other bytes in the middle of the padding, a page the log
// does not hold (a log frame is 24 bytes of header and the page).
void damage_a_page_outside_the_log(const std::filesystem::path& path) {
  // Finds the pages the log holds, since SQLite reads those from the log and damage to their
  // copies in the file would stay hidden.
  const std::string log = bytes_of(path.string() + "-wal");
  std::set<std::uint32_t> in_log;
  // The log starts with a header of 32 bytes, and a frame takes 24 + 4096 = 4120, so frames begin
  // at 32, 4152 and so on. The condition leaves out a frame that is cut off at the end.
  for (std::size_t at = 32; at + 24 + 4096 <= log.size(); at += 24 + 4096) {
    const auto* b = reinterpret_cast<const unsigned char*>(log.data() + at);
    // A frame header begins with the page number, stored with the highest byte first.
    in_log.insert((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3]);
  }
  // Starts at the middle of the file and moves on past pages in the log. A file of 120 pages gives
  // page 60.
  std::uint32_t page = static_cast<std::uint32_t>(std::filesystem::file_size(path) / 4096 / 2);
  while (in_log.count(page) != 0) ++page;
  // Opening for both reading and writing keeps the existing content; writing alone would truncate
  // the file.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  // Pages are numbered from 1, so page 60 starts at byte 59 * 4096 = 241664.
  file.seekp(std::streamoff{page - 1} * 4096);
  file << std::string(4096, '\x5a');
}

// A file damaged beside its log (a stop that did not end normally) is
// refused before anything writes into it, also where the open would
// otherwise add the live tasks' index or run a schema step; the same file
// with its log but whole opens and keeps its last commit.
TEST(TaskStoreOpen, ADamagedFileBesideItsLogIsRefusedBeforeAnyWrite) {
  // The last two cases leave work for the open, an index to add or a schema step to run, which
  // would write to the file if it came before the check.
  enum class Case { Whole, Damaged, DamagedWithoutTheLiveIndex, DamagedAtVersion1 };
  for (const Case c : {Case::Whole, Case::Damaged, Case::DamagedWithoutTheLiveIndex, Case::DamagedAtVersion1}) {
    SCOPED_TRACE(static_cast<int>(c));
    TempDir dir;
    const auto path = dir / "tasks.db";
    write_file_with_log(path);
    // A failed ASSERT inside the helper returns from the helper alone, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    if (c == Case::DamagedWithoutTheLiveIndex || c == Case::DamagedAtVersion1) {
      // Written through the log as well, so that it lies beside the file.
      auto connection = raw_connection(path);
      // Version 1 is made by undoing the second step: its table is dropped and the version set
      // back.
      exec(connection, c == Case::DamagedAtVersion1 ? "DROP TABLE production_domain_records; PRAGMA user_version = 1"
                                                    : "DROP INDEX tasks_live");
      ASSERT_TRUE(connection.set_checkpoint_on_close(false));
    }
    if (c != Case::Whole) damage_a_page_outside_the_log(path);
    // Taken after the damage, as the state the refused open has to leave byte for byte.
    const std::string file_before = bytes_of(path);
    const std::string log_before = bytes_of(dir / "tasks.db-wal");
    // A log of 32 bytes or less would have no frames, and the test would not cover a file beside
    // its log.
    ASSERT_GT(log_before.size(), 32u);

    auto store = open_task_store(path);
    if (c == Case::Whole) {
      ASSERT_TRUE(store) << store.error().to_string();
      auto locked = (*store)->lock();
      // This row was committed after the checkpoint and lies in the log alone, so reading it shows
      // that the log was used.
      EXPECT_EQ(query_text(locked.connection(), "SELECT value FROM kiv_metadata WHERE key = 'after'"),
                "the checkpoint");
      continue;
    }
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), TaskStoreError::Kind::Database);
    EXPECT_THAT(store.error().to_string(),
                ::testing::HasSubstr("the task database " + path.string() + " failed its check at start"));
    // Comparing first and passing a bool keeps the bytes of the whole file out of the failure
    // message.
    EXPECT_TRUE(bytes_of(path) == file_before) << "the file was written";
    EXPECT_TRUE(bytes_of(dir / "tasks.db-wal") == log_before) << "the log was written";
  }
}

TEST(TaskStoreOpen, PathSpelledLikeAUriIsAPlainFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold ':' or '?', so no file name reads as an SQLite URI";
#endif
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  // The name has to begin with "file:" to look like a URI, so it must be relative and the working
  // folder is changed for the call. It is set back before the first ASSERT, which could leave the
  // test early.
  std::filesystem::current_path(dir.path());
  auto store = open_task_store("file:tasks.db?mode=memory");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(store) << store.error().to_string();
  // Read as a URI, the name would ask for a database in memory, and no such file would appear.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file:tasks.db?mode=memory"));
}

TEST(TaskStoreOpen, CheckpointTruncatesTheLog) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  auto store = testing::open_or_die(path);
  {
    auto locked = store->lock();
    ASSERT_TRUE(locked->execute("INSERT INTO kiv_metadata(key, value) VALUES ('k', 'v')"));
  }
  EXPECT_GT(std::filesystem::file_size(dir / "tasks.db-wal"), 0u);
  // The lock is given up before this call. The log remains as an empty file because the store is
  // still open.
  ASSERT_TRUE(checkpoint_task_store_wal(*store));
  EXPECT_EQ(std::filesystem::file_size(dir / "tasks.db-wal"), 0u);
}

TEST(TaskStoreOpen, WriteTransactionRollsBackOnFailureAndOnDiscard) {
  TempDir dir;
  auto store = testing::open_or_die(dir / "tasks.db");
  auto locked = store->lock();
  sqlite::Connection& connection = locked.connection();

  // The first insert succeeds and the second breaks the unique key. KIV_TRY_VOID returns that
  // error from the callback, and the helper rolls back both.
  auto failed = with_write_transaction(connection, [&](WriteTransaction&) -> StoreResult<int> {
    KIV_TRY_VOID(connection.execute("INSERT INTO kiv_metadata(key, value) VALUES ('a', '1')"));
    KIV_TRY_VOID(connection.execute("INSERT INTO kiv_metadata(key, value) VALUES ('a', '2')"));
    return 1;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "SQLite task store failed: UNIQUE constraint failed: kiv_metadata.key");
  EXPECT_FALSE(connection.in_transaction());

  // Discarding is no failure: the callback's value 2 is passed on, but row b is not kept. The
  // count of 1 below is format_version alone, so neither a nor b remains.
  auto discarded = with_write_transaction(connection, [&](WriteTransaction& tx) -> StoreResult<int> {
    KIV_TRY_VOID(connection.execute("INSERT INTO kiv_metadata(key, value) VALUES ('b', '1')"));
    tx.discard();
    return 2;
  });
  ASSERT_TRUE(discarded);
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_EQ(count_rows(connection, "kiv_metadata"), 1);

  auto committed = with_write_transaction(connection, [&](WriteTransaction&) -> StoreResult<void> {
    KIV_TRY_VOID(connection.execute("INSERT INTO kiv_metadata(key, value) VALUES ('c', '1')"));
    return ok;
  });
  ASSERT_TRUE(committed);
  EXPECT_EQ(count_rows(connection, "kiv_metadata"), 2);
}

TEST(TaskStoreOpen, BusyOtherConnectionDelaysBegin) {
  TempDir dir;
  const auto path = dir / "tasks.db";
  auto store = testing::open_or_die(path);
  auto other = raw_connection(path);
  (void)other.set_busy_timeout(0);
  // Takes the write lock at once instead of at the first write, so it is held before the store
  // tries to begin.
  exec(other, "BEGIN IMMEDIATE");
  // The other connection holds the write lock; ours waits for it and takes
  // it as soon as it is released.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)other.execute("COMMIT");
  });
  auto locked = store->lock();
  // The begin has to wait about 100 milliseconds; a connection that gave up immediately would
  // return a busy error here.
  auto result = with_write_transaction(locked.connection(), [&](WriteTransaction&) -> StoreResult<void> {
    KIV_TRY_VOID(locked->execute("INSERT INTO kiv_metadata(key, value) VALUES ('x', 'y')"));
    return ok;
  });
  // The thread uses the other connection, so it must end before that object is destroyed, and
  // before a result is judged.
  releaser.join();
  EXPECT_TRUE(result) << result.error().to_string();
}

}  // namespace
}  // namespace kiv::orchestrator
