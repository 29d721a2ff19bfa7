// The log of a library file replaced while the store has it open: the
// store empties it only when it provably holds the store's own frames
// alone, and then every opener of the file at the path (and every other
// connection still sharing the log's index) reads none of them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/sqlite/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/replaced_log.hpp"
#include "zov-store/zov_store.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kiv::zov_store::replaced_log_test {

namespace fs = std::filesystem;
namespace fixture = library_db_fixture;
using namespace std::chrono_literals;
using orchestrator::sqlite::Connection;

std::uintmax_t log_size(const fs::path& database) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(database.string() + "-wal"), ec);
  return ec ? 0 : size;
}

// The first column of the first row of `sql` on `connection`, or the error.
std::string first_text(Connection& connection, const std::string& sql) {
  auto select = connection.prepare(sql);
  if (!select) return "error: " + select.error().message;
  auto row = select->step();
  if (!row) return "error: " + row.error().message;
  if (!*row) return "no row";
  return select->column_optional_text(0).value_or(std::nullopt).value_or("NULL");
}

std::string keys(Connection& connection) {
  return first_text(connection, "SELECT group_concat(key, ',') FROM (SELECT key FROM zov_meta ORDER BY key)");
}

// A library file with a store over a connection of its own (no idle
// checkpoints: the test decides when the log is looked at) and a second
// connection, another program's.
struct Library {
  test_support::TempDir dir;
  fs::path path = dir.path() / "library.db";
  bool created = (fixture::create_library_database(path, fixture::Flavour::Typed), true);
  std::shared_ptr<ZovStore> store = std::make_shared<ZovStore>(fixture::raw_connection(path), path);
  Connection other = fixture::raw_connection(path);

  Library() {
    // Another program that has the file open and has read from it: it
    // shares the log's index and keeps it from being reset by a new opener.
    EXPECT_EQ(keys(other), "format_version");
  }
  // The other program closes the file.
  void other_closes() { other = fixture::raw_connection(":memory:"); }
  void store_writes(const std::string& key) {
    auto locked = store->lock();
    // A few pages, so that the log holds several frames.
    ASSERT_TRUE(locked->execute("INSERT INTO zov_meta(key,value) VALUES ('" + key + "', printf('%.5000c', 'x'))"));
  }
  LogEmptying empty() {
    auto locked = store->lock();
    return empty_log_if_only_own(locked->handle(), path, locked.own_log());
  }
};

TEST(ReplacedLog, EmptiedOnlyWhenItHoldsTheStoresFramesAlone) {
  struct Case {
    const char* name;
    // What another connection does after the store's last write.
    std::function<void(Library&)> meanwhile;
    LogVerdict verdict;
    bool emptied;
    // The keys another connection then reads from the file and its log.
    const char* keys;
  };
  const std::vector<Case> cases = {
      {"nothing: the log holds the store's frames alone", [](Library&) {}, LogVerdict::Emptied, true,
       // The store's frames are gone from the log, and the other connection,
       // which shares the log's index, rebuilt the index instead of reading
       // frames that are no longer there.
       "format_version"},
      {"another connection commits", [](Library& l) { ASSERT_TRUE(l.other.execute("INSERT INTO zov_meta VALUES ('theirs','1')")); },
       LogVerdict::WrittenByAnother, false, "format_version,mine,theirs"},
      {"another connection checkpoints the log into the file",
       [](Library& l) { ASSERT_TRUE(l.other.execute("PRAGMA wal_checkpoint(TRUNCATE)")); }, LogVerdict::NoneOfOurs, true,
       "format_version,mine"},
      {"another connection checkpoints, then commits",
       [](Library& l) {
         ASSERT_TRUE(l.other.execute("PRAGMA wal_checkpoint(RESTART)"));
         ASSERT_TRUE(l.other.execute("INSERT INTO zov_meta VALUES ('theirs','1')"));
       },
       LogVerdict::WrittenByAnother, false, "format_version,mine,theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    library.store_writes("mine");
    const auto written = log_size(library.path);
    ASSERT_GT(written, 0u);
    c.meanwhile(library);
    const std::uintmax_t before = log_size(library.path);
    const LogEmptying found = library.empty();
    EXPECT_EQ(found.verdict, c.verdict) << found.detail;
    EXPECT_EQ(log_size(library.path) == 0, c.emptied) << log_size(library.path);
    if (!c.emptied) {
      EXPECT_EQ(log_size(library.path), before);
    }
    EXPECT_EQ(keys(library.other), c.keys);
    EXPECT_EQ(first_text(library.other, "PRAGMA integrity_check"), "ok");
  }
}

// The store's mark after each commit gives the log's size as the file has
// it, whatever another connection did to the log before that commit, and a
// log that holds the store's frames alone is emptied on that mark.
TEST(ReplacedLog, TheMarkAfterEachCommitGivesTheLogsSize) {
  test_support::TempDir dir;
  const fs::path path = dir.path() / "library.db";
  fixture::create_library_database(path, fixture::Flavour::Typed);
  auto opened = open_library_store(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  ZovStorePtr store = std::move(opened).value();
  Connection other = fixture::raw_connection(path);
  struct Step {
    const char* name;
    // What the other connection does before the store's commit.
    const char* meanwhile;
    // Rows of 5,000 bytes the store then commits.
    int rows;
  };
  const std::vector<Step> steps = {
      {"the store's first commit", nullptr, 1},
      {"a commit of the same generation", nullptr, 40},
      {"another connection commits first", "INSERT INTO zov_meta VALUES ('theirs1', printf('%.20000c', 'y'))", 1},
      {"another connection empties the log and begins a generation",
       "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO zov_meta VALUES ('theirs2', '1')", 1},
      {"another connection empties the log", "PRAGMA wal_checkpoint(TRUNCATE)", 40},
      {"another connection restarts the log and begins a generation",
       "PRAGMA wal_checkpoint(RESTART); INSERT INTO zov_meta VALUES ('theirs3', '1')", 1},
      {"a commit of that generation", nullptr, 3},
  };
  int next_row = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.meanwhile != nullptr) {
      ASSERT_TRUE(other.execute_batch(step.meanwhile));
    }
    auto locked = store->lock();
    ASSERT_TRUE(locked->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                std::to_string(step.rows) + ") INSERT INTO zov_meta SELECT 'mine' || (i + " +
                                std::to_string(next_row) + "), printf('%.5000c', 'x') FROM n"));
    next_row += step.rows;
    ASSERT_TRUE(locked.own_log().read);
    EXPECT_EQ(locked.own_log().size, log_size(path));
  }
  other = fixture::raw_connection(":memory:");
  auto locked = store->lock();
  const LogEmptying found = empty_log_if_only_own(locked->handle(), path, locked.own_log());
  EXPECT_EQ(found.verdict, LogVerdict::Emptied) << found.detail;
  EXPECT_EQ(log_size(path), 0u);
}

// A reader of another connection holds a read mark: the log is left, and
// emptied by a later try once the reader ends.
TEST(ReplacedLog, LeftWhileAnotherConnectionReads) {
  Library library;
  library.store_writes("mine");
  const auto written = log_size(library.path);
  ASSERT_TRUE(library.other.execute("BEGIN"));
  EXPECT_EQ(keys(library.other), "format_version,mine");
  EXPECT_EQ(library.empty().verdict, LogVerdict::InUse);
  EXPECT_EQ(log_size(library.path), written);
  EXPECT_EQ(keys(library.other), "format_version,mine");
  ASSERT_TRUE(library.other.execute("COMMIT"));
  EXPECT_EQ(library.empty().verdict, LogVerdict::Emptied);
  EXPECT_EQ(log_size(library.path), 0u);
}

// --- Through the store, with the file really replaced -------------------

// Stores closed at the stop keep their locks taken: they are never destroyed.
void keep_for_good(std::shared_ptr<ZovStore> store) {
  static auto* kept = new std::vector<std::shared_ptr<ZovStore>>();
  kept->push_back(std::move(store));
}

// Another program moves the library aside and renames its own file in
// (a restore): false when this system renames nothing over an open file.
bool put_new_file_in_place(const Library& library) {
  const fs::path fresh = library.dir.path() / "fresh.db";
  fixture::create_library_database(fresh, fixture::Flavour::Typed);
  {
    auto writer = fixture::raw_connection(fresh);
    EXPECT_TRUE(writer.execute("INSERT INTO zov_meta(key,value) VALUES ('fresh','1')"));
  }
  std::error_code renamed;
  fs::rename(library.path, library.dir.path() / "library.old", renamed);
  if (!renamed) fs::rename(fresh, library.path, renamed);
  return !renamed;
}

// The new file and the old one each open whole, with their own rows only.
void expect_both_files_whole(const Library& library) {
  for (const auto& [file, expected] : {std::pair{library.path, "format_version,fresh"},
                                       std::pair{library.dir.path() / "library.old", "format_version"}}) {
    SCOPED_TRACE(file.string());
    auto connection = fixture::raw_connection(file);
    EXPECT_EQ(first_text(connection, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(keys(connection), expected);
  }
}

TEST(ReplacedLog, TheEndOfTheHoldThatFindsTheFileReplacedEmptiesItsLog) {
  Library library;
  library.other_closes();
  library.store_writes("mine");
  ASSERT_GT(log_size(library.path), 0u);
  if (!put_new_file_in_place(library)) GTEST_SKIP() << "this system moves no library file aside while it is open";
  {
    auto locked = library.store->lock();
    EXPECT_FALSE(locked.cached("SELECT count(*) FROM zov_meta"));
  }
  EXPECT_EQ(log_size(library.path), 0u);
  {
    // The connection to the old file is closed: a statement run through
    // the store fails without reaching either file.
    auto locked = library.store->lock();
    EXPECT_FALSE(locked->execute("SELECT count(*) FROM zov_meta"));
  }
  expect_both_files_whole(library);
}

// Another program still reads the old file: the log is left while it holds
// its read mark, and emptied by the idle checkpoints once it lets go.
TEST(ReplacedLog, AReaderOfTheOldFileDelaysTheEmptyingUntilItEnds) {
  Library library;
  library.store->start_idle_checkpoints(20ms);
  // Its read began before the store's write: no checkpoint brings that
  // write into the old file while it reads.
  ASSERT_TRUE(library.other.execute("BEGIN"));
  EXPECT_EQ(keys(library.other), "format_version");
  library.store_writes("mine");
  const auto written = log_size(library.path);
  ASSERT_GT(written, 0u);
  if (!put_new_file_in_place(library)) GTEST_SKIP() << "this system moves no library file aside while it is open";
  {
    auto locked = library.store->lock();
    EXPECT_FALSE(locked.check_file_in_place());
  }
  std::this_thread::sleep_for(100ms);  // retries meanwhile find the reader still there
  EXPECT_EQ(log_size(library.path), written);
  ASSERT_TRUE(library.other.execute("COMMIT"));
  library.other_closes();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (log_size(library.path) != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(log_size(library.path), 0u);
  expect_both_files_whole(library);
}

// Nothing ran through the store between the replacement and the stop: the
// stop finds it and empties the log before the connection closes.
TEST(ReplacedLog, TheStopFindsTheFileReplacedAndEmptiesItsLog) {
  Library library;
  library.other_closes();
  library.store_writes("mine");
  ASSERT_GT(log_size(library.path), 0u);
  if (!put_new_file_in_place(library)) GTEST_SKIP() << "this system moves no library file aside while it is open";
  keep_for_good(library.store);
  const auto closed = orchestrator::sqlite::close_holders_for_stop({library.store}, 5s);
  EXPECT_EQ(closed.closed, 1u);
  EXPECT_EQ(log_size(library.path), 0u);
  expect_both_files_whole(library);
}

}  // namespace kiv::zov_store::replaced_log_test
