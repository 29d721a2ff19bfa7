// The library and task stores when the process stops and while it idles:
// every store is closed at the stop, whoever still holds it, so that SQLite
// checkpoints and removes its log; the library's log is emptied once the
// store's writes pause, never waiting on another connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "orchestrator/sqlite/sqlite.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store::stores_at_stop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using library_db_fixture::LibraryDb;

// The size of the write-ahead log beside `database`: 0 when it is absent.
std::uintmax_t log_size(const fs::path& database) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(database.string() + "-wal"), ec);
  return ec ? 0 : size;
}

bool log_gone(const fs::path& database) {
  std::error_code ec;
  return !fs::exists(fs::path(database.string() + "-wal"), ec);
}

// Closed holders keep their locks taken for good: they are never destroyed.
void keep_for_good(std::vector<std::shared_ptr<orchestrator::sqlite::StopClosable>> holders) {
  static auto* kept = new std::vector<std::shared_ptr<orchestrator::sqlite::StopClosable>>();
  kept->insert(kept->end(), holders.begin(), holders.end());
}

// Waits up to five seconds for `done`.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(StoresAtStop, EachStoreIsClosedAndItsLogRemovedWhoeverHoldsIt) {
  LibraryDb db;
  // The library's own reader is open too: it is closed with its store.
  ASSERT_NE(db.store->concurrent_reader(), nullptr);
  db.exec_on_store("INSERT INTO zov_meta(key,value) VALUES ('written','1')");
  const fs::path tasks_path = db.dir.path() / "tasks.db";
  auto tasks = orchestrator::open_task_store(tasks_path);
  ASSERT_TRUE(tasks);
  // The library's log may have been emptied by its idle checkpoint
  // meanwhile; the file stays until the stop.
  ASSERT_FALSE(log_gone(db.path));
  ASSERT_GT(log_size(tasks_path), 0u);
  // The test's own connection would keep SQLite from removing the log.
  db.raw = orchestrator::sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE).value();

  // A worker still in the middle of a library operation when the host
  // returned: the closing waits for it.
  std::atomic<bool> holding{false};
  std::thread worker([&] {
    auto locked = db.store->lock();
    holding = true;
    std::this_thread::sleep_for(100ms);
  });
  while (!holding) std::this_thread::yield();
  std::vector<std::shared_ptr<orchestrator::sqlite::StopClosable>> holders{db.store, *tasks};
  keep_for_good(holders);
  const auto closed = orchestrator::sqlite::close_holders_for_stop(holders, 5s);
  worker.join();
  EXPECT_EQ(closed.closed, 2u);
  EXPECT_EQ(closed.left_open, 0u);
  EXPECT_TRUE(log_gone(db.path));
  EXPECT_TRUE(log_gone(tasks_path));
  // A thread that comes to a closed store waits for good instead of using
  // the closed connection.
  EXPECT_FALSE(db.store->try_hold_for_stop());
  EXPECT_FALSE((*tasks)->try_hold_for_stop());
  auto check = library_db_fixture::raw_connection(db.path);
  auto written = check.prepare("SELECT value FROM zov_meta WHERE key = 'written'");
  ASSERT_TRUE(written && written->step().value_or(false));
}

// A store a worker keeps for longer than the closing waits is left to the
// end of the process; the others are closed all the same.
TEST(StoresAtStop, AStoreHeldPastThePatienceIsLeftAndTheOthersClosed) {
  LibraryDb db;
  const fs::path tasks_path = db.dir.path() / "tasks.db";
  auto tasks = orchestrator::open_task_store(tasks_path);
  ASSERT_TRUE(tasks);
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread worker([&] {
    auto locked = (*tasks)->lock();
    holding = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!holding) std::this_thread::yield();
  std::vector<std::shared_ptr<orchestrator::sqlite::StopClosable>> holders{db.store, *tasks};
  keep_for_good(holders);
  const auto closed = orchestrator::sqlite::close_holders_for_stop(holders, 50ms);
  release = true;
  worker.join();
  EXPECT_EQ(closed.closed, 1u);
  EXPECT_EQ(closed.left_open, 1u);
  EXPECT_FALSE(db.store->try_hold_for_stop());
  // Free again once the worker let go; closed here so that no handle of it
  // stays open.
  ASSERT_TRUE((*tasks)->try_hold_for_stop());
  EXPECT_TRUE((*tasks)->close_held_for_stop());
}

// A holder that runs `at_destruction` as it is destroyed.
struct GoingHolder final : orchestrator::sqlite::StopClosable {
  explicit GoingHolder(std::function<void()> then) : at_destruction(std::move(then)) {}
  ~GoingHolder() override { at_destruction(); }
  bool try_hold_for_stop() override { return true; }
  void release_for_stop() override {}
  bool close_held_for_stop() override { return true; }
  std::function<void()> at_destruction;
};

// The host's last user of a store may be a worker thread that destroys it
// (closing its connection, which checkpoints the log) just as the process
// stops: the stop waits for that close, within its patience, before the
// process may end; one that outlasts the patience is counted as left open.
TEST(StoresAtStop, TheStopWaitsForAStoreAnotherThreadIsDestroying) {
  std::atomic<int> began{0};
  std::atomic<bool> quick_closed{false};
  std::promise<void> let_slow_go;
  std::shared_future<void> slow_may_go = let_slow_go.get_future().share();
  std::shared_ptr<orchestrator::sqlite::StopClosable> quick = std::make_shared<GoingHolder>([&] {
    ++began;
    std::this_thread::sleep_for(200ms);
    quick_closed = true;
  });
  std::shared_ptr<orchestrator::sqlite::StopClosable> slow = std::make_shared<GoingHolder>([&, slow_may_go] {
    ++began;
    slow_may_go.wait();
  });
  orchestrator::sqlite::close_at_stop(quick);
  orchestrator::sqlite::close_at_stop(slow);
  std::thread quick_goes([holder = std::move(quick)]() mutable { holder.reset(); });
  std::thread slow_goes([holder = std::move(slow)]() mutable { holder.reset(); });
  while (began < 2) std::this_thread::yield();

  const auto closed = orchestrator::sqlite::close_stores_at_stop(1500ms);
  EXPECT_TRUE(quick_closed);
  // (Other tests' stores may be counted too where all tests share one process.)
  EXPECT_GE(closed.closed, 1u);
  EXPECT_GE(closed.left_open, 1u);
  let_slow_go.set_value();
  quick_goes.join();
  slow_goes.join();
}

// The library's log is emptied once the store's writes pause; a reader of
// another program that keeps the checkpoint from finishing holds up neither
// the store nor itself, and the checkpoint is tried again until it
// finishes.
TEST(IdleCheckpoints, TheLogIsEmptiedOnceWritesPauseWithoutWaitingOnReaders) {
  LibraryDb db;
  ZovStore store(library_db_fixture::raw_connection(db.path), db.path);
  store.start_idle_checkpoints(50ms);
  {
    auto locked = store.lock();
    ASSERT_TRUE(locked->execute("INSERT INTO zov_meta(key,value) VALUES ('a','1')"));
  }
  ASSERT_TRUE(eventually([&] { return store.idle_checkpoints() >= 1 && log_size(db.path) == 0; }))
      << "checkpoints: " << store.idle_checkpoints() << ", log: " << log_size(db.path);

  // Another program reads in a transaction begun before the next write:
  // the checkpoint cannot bring that write into the file under it.
  db.exec("BEGIN");
  ASSERT_TRUE(db.text("SELECT value FROM zov_meta WHERE key = 'a'"));
  const std::uint64_t before = store.idle_checkpoints();
  {
    auto locked = store.lock();
    ASSERT_TRUE(locked->execute("INSERT INTO zov_meta(key,value) VALUES ('b','1')"));
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(store.idle_checkpoints(), before);
  EXPECT_GT(log_size(db.path), 0u);
  // The store is not held up meanwhile.
  const auto start = std::chrono::steady_clock::now();
  {
    auto locked = store.lock();
    ASSERT_TRUE(locked->execute("SELECT count(*) FROM zov_meta"));
  }
  // Held up, it would wait out the 5 s busy timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  db.exec("COMMIT");
  EXPECT_TRUE(eventually([&] { return store.idle_checkpoints() > before && log_size(db.path) == 0; }))
      << "checkpoints: " << store.idle_checkpoints() << ", log: " << log_size(db.path);
}

// A commit that leaves a long log does not checkpoint it itself: the idle
// checkpoints' thread does, through a reader connection, while the writer
// goes on (here: still holds the store). A checkpoint into a large library
// takes a good part of a second, which every writer would otherwise wait.
TEST(IdleCheckpoints, ALongLogIsCheckpointedBesideItsWriter) {
  LibraryDb db;
  ZovStore store(library_db_fixture::raw_connection(db.path), db.path);
  // The idle checkpoint itself is put off for good: only the one the long
  // log asks for runs.
  store.start_idle_checkpoints(std::chrono::hours(1));
  ZovStore* reader = store.concurrent_reader();
  ASSERT_NE(reader, nullptr);
  const auto file_size = [&] {
    std::error_code ec;
    const auto size = fs::file_size(db.path, ec);
    return ec ? std::uintmax_t{0} : size;
  };
  const std::uintmax_t before = file_size();
  auto locked = store.lock();
  {
    // The reader is busy: the checkpoint waits for it, so what the commit
    // leaves is seen as the commit left it.
    auto busy = reader->lock();
    ASSERT_TRUE(locked->execute("BEGIN"));
    for (int i = 0; i < kLibraryAutoCheckpointFrames + 200; ++i) {
      ASSERT_TRUE(locked->execute("INSERT INTO zov_meta(key,value) VALUES ('long-" + std::to_string(i) +
                                  "', hex(randomblob(2500)))"));
    }
    ASSERT_TRUE(locked->execute("COMMIT"));
    EXPECT_EQ(file_size(), before) << "the commit checkpointed its log itself";
  }
  EXPECT_TRUE(eventually([&] { return file_size() > before + 1'000'000; }))
      << "file: " << file_size() << " bytes, log: " << log_size(db.path);
  EXPECT_GT(log_size(db.path), 0u);
}

}  // namespace kiv::zov_store::stores_at_stop_test
