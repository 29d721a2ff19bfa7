/*
 * Measures a hold by taking readings when it starts and when its commit starts, and subtracting
 * them in `finish`. The calls must come in that order, with `commit_starts` left out when nothing
 * is committed. Threads may finish holds at once: the longest time is an atomic and the records
 * sit behind a mutex, while checkpoints are counted per thread, so a commit sees only its own.
 */
#include "zov-store/write_holds.hpp"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace kiv::zov_store {

namespace detail_write_holds {

std::atomic<std::int64_t> longest_ns{0};
std::atomic<bool> recording{false};
std::mutex records_mutex;  // "write holds"
std::vector<WriteHold> records;

// Checkpoints run inside commits on this thread (a plain count: trivially
// destructible, as every thread_local here must be).
thread_local std::uint64_t commit_checkpoints = 0;

// A running total, read without resetting it, so only the difference of two readings counts. Gives
// 0 when it cannot be read.
int pages_read(sqlite3* db) {
  int current = 0;
  int highest = 0;
  if (db == nullptr || sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0) != SQLITE_OK) {
    return 0;
  }
  return current;
}

}  // namespace detail_write_holds

std::chrono::nanoseconds longest_write_hold() {
  return std::chrono::nanoseconds(detail_write_holds::longest_ns.load(std::memory_order_relaxed));
}

void reset_longest_write_hold() { detail_write_holds::longest_ns.store(0, std::memory_order_relaxed); }

void record_write_holds(bool on) {
  namespace d = detail_write_holds;
  std::lock_guard hold(d::records_mutex);
  // Stopping keeps the records for reading.
  if (on) d::records.clear();
  d::recording.store(on, std::memory_order_relaxed);
}

std::vector<WriteHold> recorded_write_holds() {
  namespace d = detail_write_holds;
  std::lock_guard hold(d::records_mutex);
  return d::records;
}

namespace detail {

void note_commit_checkpoint() { ++detail_write_holds::commit_checkpoints; }

void HoldMeter::start(sqlite3* db) {
  since_ = std::chrono::steady_clock::now();
  committing_ = false;
  pages_at_start_ = detail_write_holds::pages_read(db);
}

void HoldMeter::commit_starts() {
  committing_ = true;
  commit_since_ = std::chrono::steady_clock::now();
  checkpoints_at_commit_ = detail_write_holds::commit_checkpoints;
}

void HoldMeter::finish(sqlite3* db, bool committed) {
  namespace d = detail_write_holds;
  const auto now = std::chrono::steady_clock::now();
  WriteHold hold;
  hold.held = now - since_;
  hold.committed = committed;
  if (committing_) {
    hold.commit = now - commit_since_;
    hold.checkpoints = static_cast<std::uint32_t>(d::commit_checkpoints - checkpoints_at_commit_);
  }
  const int pages = d::pages_read(db) - pages_at_start_;
  // A failed second reading would give 0 - 40 = -40, which is stored as 0.
  hold.pages_read = pages > 0 ? static_cast<std::uint32_t>(pages) : 0;
  std::int64_t seen = d::longest_ns.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so a longer hold stored meanwhile ends the loop and is kept.
  while (hold.held.count() > seen &&
         !d::longest_ns.compare_exchange_weak(seen, hold.held.count(), std::memory_order_relaxed)) {
  }
  if (!d::recording.load(std::memory_order_relaxed)) return;
  std::lock_guard guard(d::records_mutex);
  // Checked again under the mutex: once `record_write_holds(false)` has returned, no late hold is
  // added.
  if (d::recording.load(std::memory_order_relaxed)) d::records.push_back(hold);
}

}  // namespace detail

}  // namespace kiv::zov_store
