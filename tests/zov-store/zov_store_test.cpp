/*
 * Exercises the library store against real SQLite files: error texts, the catalog status read,
 * transactions, file replacement, the concurrent reader, the opener and the statement cache. Most
 * tests build a LibraryDb, which supplies a database file and a store over it, and then change
 * that file through other connections to see how the store reacts. Access to a store's connection
 * goes through lock(), and run_transaction works on a lock already held. Several tests therefore
 * confine the lock to an inner block so that it is released before the next call that takes the
 * store. Failures come back as result values and are checked by kind, SQLite code or displayed
 * text.
 */
#include "zov-store/zov_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "zov-store/catalog.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kiv::zov_store::zov_store_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;

TEST(ZovStoreError, DisplayTexts) {
  const struct {
    ZovStoreError error;
    const char* text;
  } cases[] = {
      {ZovStoreError(sqlite::SqliteError{1, "no such table: products"}),
       "ZOV store failed: no such table: products"},
      {ZovStoreError::json("bad"), "ZOV store JSON failed: bad"},
      {ZovStoreError::unsupported_format("missing"), "unsupported ZOV format missing"},
      {ZovStoreError::rejected("record_conflict"), "invalid download event: record_conflict"},
      {ZovStoreError::invalid_observation("source url"), "invalid product observation: source url"},
      {ZovStoreError::unknown_local_artifact("sha256:ab"), "unknown local artifact sha256:ab"},
      {ZovStoreError::unobserved_target("booth:1"),
       "artifact mapping target booth:1 was never observed by the pipeline"},
      {ZovStoreError::unknown_warehouse_item("whi-1"), "unknown warehouse item whi-1"},
      {ZovStoreError::invalid_transition("sha256:ab", "rejected", "admitted"),
       "artifact sha256:ab cannot transition from rejected to admitted"},
      {ZovStoreError::corrupt_value("catalog_updated_seq", "12a"),
       "invalid persisted catalog_updated_seq: 12a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  // The reason alone does not decide the match: the next check has the same text on both sides,
  // but the error is of another kind and must not count as a rejection.
  EXPECT_TRUE(ZovStoreError::rejected("record_conflict").is_rejected("record_conflict"));
  EXPECT_FALSE(ZovStoreError::invalid_observation("x").is_rejected("x"));
}

// The sequence is stored as text and must parse as a whole into a signed 64-bit integer. One
// leading sign is accepted, so "+5" gives 5, while spaces, trailing characters, a lone sign or a
// value one above INT64_MAX are reported as corrupt with the stored text quoted unchanged.
TEST(ZovCatalogStatus, ReadsTheSequenceAndTheFormat) {
  const struct {
    const char* seq;  // nullptr: no row
    std::optional<std::int64_t> revision;
    // Tells the two empty revisions apart: a missing row is a valid state without a revision, an
    // unparsable row is an error. When this is set, the loop does not look at revision.
    const char* corrupt;  // the displayed error, when the read fails
  } cases[] = {
      {nullptr, std::nullopt, nullptr},
      {"+5", 5, nullptr},
      {"-3", -3, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"", std::nullopt, "invalid persisted catalog_updated_seq: "},
      {"12a", std::nullopt, "invalid persisted catalog_updated_seq: 12a"},
      {"1 2", std::nullopt, "invalid persisted catalog_updated_seq: 1 2"},
      {" 7", std::nullopt, "invalid persisted catalog_updated_seq:  7"},
      {"+", std::nullopt, "invalid persisted catalog_updated_seq: +"},
      {"+-1", std::nullopt, "invalid persisted catalog_updated_seq: +-1"},
      {"9223372036854775808", std::nullopt,
       "invalid persisted catalog_updated_seq: 9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seq ? c.seq : "(no row)");
    // A fresh database for each case, so that the row inserted for one case cannot collide with
    // the same key in the next or supply a value to the case without a row.
    LibraryDb db;
    if (c.seq) {
      db.exec(std::string("INSERT INTO zov_meta(key,value) VALUES ('catalog_updated_seq','") +
              c.seq + "')");
    }
    auto status = read_catalog_status(*db);
    if (c.corrupt) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().kind, ZovStoreError::Kind::CorruptValue);
      EXPECT_EQ(status.error().to_string(), c.corrupt);
      continue;
    }
    ASSERT_TRUE(status) << status.error().to_string();
    // Health follows the presence of the row, not the size of the number: -3 is still Ok, and no
    // row gives Unknown.
    EXPECT_EQ(status->health, c.revision ? CatalogHealth::Ok : CatalogHealth::Unknown);
    EXPECT_EQ(status->revision.catalog_updated_seq, c.revision);
    // The dataset revision is the value of the format_version row, which the fixture has already
    // written.
    EXPECT_EQ(status->revision.dataset_revision, "v0.2");
  }
}

// The status read passes on whatever the format row says, so "x" comes back as the dataset
// revision. Without the row the read fails, even though a valid sequence is present.
TEST(ZovCatalogStatus, FormatRowIsRequiredButNotCompared) {
  LibraryDb db;
  db.exec("INSERT INTO zov_meta(key,value) VALUES ('catalog_updated_seq','4')");
  db.exec("UPDATE zov_meta SET value='x' WHERE key='format_version'");
  auto any_format = read_catalog_status(*db);
  ASSERT_TRUE(any_format);
  EXPECT_EQ(any_format->revision.dataset_revision, "x");

  db.exec("DELETE FROM zov_meta WHERE key='format_version'");
  auto missing = read_catalog_status(*db);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "unsupported ZOV format missing");
}

TEST(ZovCatalogStatus, NonTextSequenceIsADatabaseError) {
  LibraryDb db(Flavour::Untyped);
  // The number is inserted unquoted. A column with TEXT affinity would turn it into '5', so the
  // untyped schema is needed for the value to stay an integer and reach the reader with the wrong
  // type.
  db.exec("INSERT INTO zov_meta(key,value) VALUES ('catalog_updated_seq', 5)");
  auto status = read_catalog_status(*db);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ZovStoreError::Kind::Database);
  // rfind with position 0 is a prefix test; the SQLite wording after the prefix is left open.
  EXPECT_EQ(status.error().to_string().rfind("ZOV store failed: ", 0), 0u);
}

TEST(ZovStoreTransaction, AFailedThirdStatementLeavesNoTraceAndTheStoreStaysUsable) {
  LibraryDb db;
  {
    // The lock lives in this inner block because read_catalog_status further down takes the
    // store's lock itself.
    auto locked = db.store->lock();
    auto written = run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<void> {
      KIV_TRY_VOID(locked->execute("INSERT INTO zov_meta(key,value) VALUES ('a','1')"));
      KIV_TRY_VOID(locked->execute("INSERT INTO zov_meta(key,value) VALUES ('b','2')"));
      // Repeats key 'a', so this insert breaks the uniqueness of the key. KIV_TRY_VOID returns the
      // error from the body, and run_transaction must then undo the first two inserts as well.
      KIV_TRY_VOID(locked->execute("INSERT INTO zov_meta(key,value) VALUES ('a','3')"));
      return ok;
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ZovStoreError::Kind::Database);
    // The error is rebuilt from the code with an empty message, so the code alone has to be enough
    // to recognise a constraint violation.
    EXPECT_TRUE(sqlite::is_constraint_violation(
        sqlite::SqliteError{written.error().sqlite_code, ""}));
    EXPECT_FALSE(locked->in_transaction());
  }
  EXPECT_EQ(db.count("zov_meta"), 1);  // the format row only
  auto status = read_catalog_status(*db);
  EXPECT_TRUE(status);
}

// Another program puts a new library file in place by a rename while the
// store has the old one open: the store's next commit, of a single statement
// or of a transaction, is refused, nothing of it reaches the new file (whose
// write-ahead log the old connection would share by name), and no reader is
// opened on the new file.
// The look that must not wait: answered at once while another thread holds
// the store, and with the replacement once the store is free.
TEST(ZovStoreReplaced, TheLookThatMustNotWaitSkipsAHeldStore) {
  LibraryDb db;
  // The look has three answers: no value when the store is held, a success when the file is in
  // place, and an error when it was replaced. value_or turns the first into an error, so this
  // assertion fails for a skipped look too.
  ASSERT_TRUE(db.store->check_file_in_place_if_free().value_or(Err(orchestrator::sqlite::SqliteError{})));
  std::promise<void> held;
  std::promise<void> done;
  std::thread holder([&] {
    auto locked = db.store->lock();
    held.set_value();
    done.get_future().wait();
  });
  // Waits until the other thread really has the lock; otherwise the look could run first and find
  // the store free.
  held.get_future().wait();
  // The holder is released after this line, so a look that waited for the lock would hang the test
  // here instead of returning.
  EXPECT_FALSE(db.store->check_file_in_place_if_free().has_value());
  done.set_value();
  // Joining guarantees that the lock has been given back before the store is used again.
  holder.join();

  const std::filesystem::path fresh = db.dir.path() / "fresh.db";
  library_db_fixture::create_library_database(fresh, library_db_fixture::Flavour::Typed);
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::error_code renamed;
  std::filesystem::rename(fresh, db.path, renamed);
  if (renamed) GTEST_SKIP() << "this system renames nothing over an open library file: " << renamed.message();
  auto found = db.store->check_file_in_place_if_free();
  // The outer value says that the look took place, the inner result that it found another file at
  // the path.
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(*found);
  EXPECT_TRUE(db.store->file_replaced());
}

TEST(ZovStoreReplaced, NothingIsWrittenThroughAReplacedFile) {
  LibraryDb db;
  // Each key marks where a write went: 'before' is in the old file, 'fresh' and 'later' in the new
  // one, and 'single' is the write that must be refused. The key list at the end is read against
  // these.
  db.exec_on_store("INSERT INTO zov_meta(key,value) VALUES ('before','1')");
  EXPECT_FALSE(db.store->file_replaced());
  const std::filesystem::path fresh = db.dir.path() / "fresh.db";
  library_db_fixture::create_library_database(fresh, library_db_fixture::Flavour::Typed);
  {
    auto writer = library_db_fixture::raw_connection(fresh);
    ASSERT_TRUE(writer.execute("INSERT INTO zov_meta(key,value) VALUES ('fresh','1')"));
  }
  // The log beside the old file is brought into it first, as a program
  // that replaces a library in use must: the log is found by name, so the
  // old file's pages in it would be read as the new file's.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::error_code renamed;
  std::filesystem::rename(fresh, db.path, renamed);
  if (renamed) GTEST_SKIP() << "this system renames nothing over an open library file: " << renamed.message();
  {
    // The other program goes on writing to its file.
    auto writer = library_db_fixture::raw_connection(db.path);
    ASSERT_TRUE(writer.execute("INSERT INTO zov_meta(key,value) VALUES ('later','1')"));
  }
  {
    auto locked = db.store->lock();
    EXPECT_FALSE(locked->execute("INSERT INTO zov_meta(key,value) VALUES ('single','1')"));
    EXPECT_TRUE(db.store->file_replaced());
    // The refusal has to come at the begin, before the body runs, since a body may have effects
    // outside the database.
    auto written = run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<void> {
      ADD_FAILURE() << "the body of a refused transaction ran";
      return ok;
    });
    ASSERT_FALSE(written);
    // The full extended code is compared, without masking, because the primary SQLITE_READONLY
    // would not tell a moved file from other read-only failures.
    EXPECT_EQ(written.error().sqlite_code, SQLITE_READONLY_DBMOVED);
    EXPECT_EQ(written.error().to_string(), "ZOV store failed: the library file " + db.path.string() +
                                               " was replaced or removed while in use: nothing more is read from it or "
                                               "written to it until the provider is restarted");
    // Reading is refused as well: the old connection hands out no statement after the replacement.
    EXPECT_FALSE(locked.cached("SELECT count(*) FROM zov_meta"));
  }
  {
    // Takes the store itself rather than a lock already held, so it stands outside the block
    // above.
    WriteTransaction hold(*db.store);
    EXPECT_FALSE(hold.begin());
  }
  EXPECT_EQ(db.store->concurrent_reader(), nullptr);
  auto check = library_db_fixture::raw_connection(db.path);
  auto integrity = check.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(integrity && integrity->step().value_or(false));
  EXPECT_EQ(integrity->column_text(0).value_or(""), "ok");
  // The inner ORDER BY feeds the keys to group_concat in sorted order. Neither 'before' nor
  // 'single' may appear, which shows that nothing from the old connection reached the new file.
  auto keys = check.prepare("SELECT group_concat(key, ',') FROM (SELECT key FROM zov_meta ORDER BY key)");
  ASSERT_TRUE(keys && keys->step().value_or(false));
  EXPECT_EQ(keys->column_text(0).value_or(""), "format_version,fresh,later");
}

TEST(ZovStoreTransaction, DefaultBeginFollowsTheOpenersChoice) {
  LibraryDb db;
  // Another connection holds the write lock: an immediate begin fails at
  // once, a deferred one only when it writes.
  auto blocker = library_db_fixture::raw_connection(db.path);
  ASSERT_TRUE(blocker.execute("BEGIN IMMEDIATE"));
  auto connection = library_db_fixture::raw_connection(db.path);
  ZovStore deferred(std::move(connection), db.path, BeginMode::Deferred);
  auto locked = deferred.lock();
  bool body_ran = false;
  // The store was built with BeginMode::Deferred, which ConnectionDefault picks up. A deferred
  // begin takes no write lock and the body writes nothing, so it succeeds beside the blocker.
  auto read_only = run_transaction(locked, Begin::ConnectionDefault, [&](Transaction&) -> ZovResult<void> {
    body_ran = true;
    return ok;
  });
  EXPECT_TRUE(read_only);
  EXPECT_TRUE(body_ran);
  // An explicit Immediate overrides the store's deferred default and meets the blocker's lock at
  // the begin.
  auto immediate = run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<void> {
    return ok;
  });
  ASSERT_FALSE(immediate);
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  EXPECT_EQ(immediate.error().sqlite_code & 0xff, SQLITE_BUSY);
  ASSERT_TRUE(blocker.execute("ROLLBACK"));
}

TEST(ZovStoreReader, ReadsTheSameFileAndRefusesWrites) {
  LibraryDb db;
  ZovStore* reader = db.store->concurrent_reader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(db.store->concurrent_reader(), reader);  // opened once, then kept
  // Written after the reader was opened, so finding 7 below shows that the reader follows later
  // commits.
  db.exec("INSERT INTO zov_meta (key, value) VALUES ('catalog_updated_seq', '7')");
  {
    auto locked = reader->lock();
    auto select = locked->prepare("SELECT value FROM zov_meta WHERE key = 'catalog_updated_seq'");
    ASSERT_TRUE(select);
    ASSERT_TRUE(select->step().value_or(false));
    EXPECT_EQ(select->column_text(0).value_or(""), "7");
    auto write = locked->execute("INSERT INTO zov_meta (key, value) VALUES ('x', 'y')");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().code & 0xff, SQLITE_READONLY);
  }
  EXPECT_EQ(db.count("zov_meta"), 2);
  // The store itself still writes.
  auto locked = db.store->lock();
  // The same key the reader was refused. It would collide here if the reader's insert had left a
  // row.
  EXPECT_TRUE(locked->execute("INSERT INTO zov_meta (key, value) VALUES ('x', 'y')"));
}

TEST(ZovStoreReader, NoneWithoutAFileToOpenAgain) {
  LibraryDb db;
  ZovStore no_path(library_db_fixture::raw_connection(db.path), std::nullopt);
  // The connection is open on the real library, but the path names a file that does not exist. The
  // reader is opened from the path, so there is none.
  ZovStore gone(library_db_fixture::raw_connection(db.path), db.path.parent_path() / "moved.db");
  EXPECT_EQ(no_path.concurrent_reader(), nullptr);
  EXPECT_EQ(gone.concurrent_reader(), nullptr);  // never created by opening it again
  EXPECT_FALSE(std::filesystem::exists(db.path.parent_path() / "moved.db"));
  ZovStore* reader = db.store->concurrent_reader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->concurrent_reader(), nullptr);  // a reader has none of its own
}

TEST(ZovStoreDeathTest, APoisonedLockEndsTheProcess) {
  // The threadsafe style starts the test program anew for the death check, so the child runs this
  // test from its beginning and poisons its own lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LibraryDb db;
  try {
    auto locked = db.store->lock();
    // Unwinding destroys the held lock while an exception is in flight, which poisons the store.
    // Catching the exception does not undo that, and the next use of the store ends the process.
    throw std::runtime_error("a holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH((void)read_catalog_status(*db), "SQLite connection poisoned");
}

TEST(ZovStoreOpener, AcceptsOnlyAnExistingDatabaseOfItsFormat) {
  test_support::TempDir dir;
  const auto path = dir.path() / "library.db";

  auto absent = open_library_store(path);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, ZovStoreError::Kind::Database);
  EXPECT_FALSE(std::filesystem::exists(path));  // never created

  library_db_fixture::create_library_database(path, Flavour::Typed);
  auto opened = open_library_store(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ((*opened)->path(), path);
  // Overwriting the result with an error drops the store it held before the raw connection changes
  // the file.
  opened = Err(ZovStoreError{});

  auto raw = library_db_fixture::raw_connection(path);
  // Unlike the status read, which accepts any value in this row, the opener compares it and
  // refuses a format it does not know.
  ASSERT_TRUE(raw.execute("UPDATE zov_meta SET value='v0.1' WHERE key='format_version'"));
  auto older = open_library_store(path);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().to_string(), "unsupported ZOV format v0.1");

  ASSERT_TRUE(raw.execute("DELETE FROM zov_meta WHERE key='format_version'"));
  auto missing = open_library_store(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "unsupported ZOV format missing");

  const auto other = dir.path() / "other.db";
  // Text without SQLite's file header. The failure is reported as a database error, not as an
  // unsupported format, because no format row can be read.
  test_support::write_text(other, "not a database at all, just text of some length............");
  auto garbage = open_library_store(other);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, ZovStoreError::Kind::Database);
}

// Each connection to a library whose file fits the cache keeps the whole
// file's pages once read; a larger file keeps SQLite's default, which a
// cache too small for every page cannot improve on.
TEST(ZovStoreOpener, CachesTheWholeFileWhenItFits) {
  test_support::TempDir dir;
  const auto path = dir.path() / "library.db";
  library_db_fixture::create_library_database(path, Flavour::Typed);
  // SQLite reports a negative cache_size for a limit in KiB and a positive one for a number of
  // pages, hence the minus sign in the expectations. The lock ends with the call, so the store is
  // free for the next one.
  const auto cache_of = [](ZovStore& store) {
    auto locked = store.lock();
    auto select = locked->prepare("PRAGMA cache_size");
    EXPECT_TRUE(select && *select->step());
    return select ? select->column_int64(0).value_or(0) : 0;
  };
  auto small = open_library_store(path);
  ASSERT_TRUE(small) << small.error().to_string();
  EXPECT_EQ(cache_of(**small), -kLibraryPageCacheKib);
  ASSERT_NE((*small)->concurrent_reader(), nullptr);
  EXPECT_EQ(cache_of(*(*small)->concurrent_reader()), -kLibraryPageCacheKib);
  small = Err(ZovStoreError{});

  auto raw = library_db_fixture::raw_connection(path);
  ASSERT_TRUE(raw.execute("CREATE TABLE padding (data BLOB)"));
  // The blob alone is 1024 KiB larger than the page cache, so the file cannot fit whatever the
  // other tables take up.
  ASSERT_TRUE(raw.execute("INSERT INTO padding VALUES (zeroblob(" +
                          std::to_string((kLibraryPageCacheKib + 1024) * 1024) + "))"));
  auto large = open_library_store(path);
  ASSERT_TRUE(large) << large.error().to_string();
  // The default is measured on a store built directly around a raw connection instead of being
  // written down as a number, which could differ between SQLite builds.
  EXPECT_EQ(cache_of(**large), cache_of(*ZovStorePtr(std::make_shared<ZovStore>(
                                   library_db_fixture::raw_connection(path), std::nullopt))));
  ASSERT_NE((*large)->concurrent_reader(), nullptr);
  EXPECT_NE(cache_of(*(*large)->concurrent_reader()), -kLibraryPageCacheKib);
}

TEST(ZovStoreOpener, KeepsTheFilesJournalMode) {
  LibraryDb db;
  auto locked = db.store->lock();
  auto mode = locked->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(*mode->column_text(0), "wal");
}


TEST(ZovStoreStatements, CachedStatementsComeBackResetAndUnbound) {
  LibraryDb db;
  auto locked = db.store->lock();
  // Column 0 shows whether the parameter is bound (0) or not (1), and column 1 which row the
  // statement stands on, so a leftover binding and a missing reset can be told apart.
  constexpr const char* kSql =
      "SELECT ?1 IS NULL, value FROM (SELECT 1 AS value UNION ALL SELECT 2) ORDER BY value";
  {
    auto first = locked.cached(kSql);
    ASSERT_TRUE(first);
    ASSERT_TRUE((*first)->bind(1, "bound"));
    ASSERT_TRUE(*(*first)->step());
    EXPECT_EQ(*(*first)->column_int64(0), 0);
    // The same text while the first lease is out: a statement of its own,
    // starting at its first row.
    auto nested = locked.cached(kSql);
    ASSERT_TRUE(nested);
    ASSERT_TRUE(*(*nested)->step());
    EXPECT_EQ(*(*nested)->column_int64(1), 1);
    // The first lease goes on to its second row, undisturbed by the nested one. Both leases end
    // with this block, which makes their statements available for reuse.
    ASSERT_TRUE(*(*first)->step());
    EXPECT_EQ(*(*first)->column_int64(1), 2);
  }
  auto again = locked.cached(kSql);
  ASSERT_TRUE(again);
  ASSERT_TRUE(*(*again)->step());
  EXPECT_EQ(*(*again)->column_int64(0), 1);  // the binding was cleared
  EXPECT_EQ(*(*again)->column_int64(1), 1);  // and the statement reset

  // A statement that cannot be prepared yields SQLite's own error from cached(), not an empty
  // lease.
  auto bad = locked.cached("SELECT missing FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("no such table"), std::string::npos) << bad.error().message;
}

}  // namespace kiv::zov_store::zov_store_test
