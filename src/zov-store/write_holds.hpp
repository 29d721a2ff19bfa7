// What the holds of the library's write lock by this process (each
// `WriteTransaction`, from its begin to its end) were spent on: how long
// each lasted, how much of it went to the COMMIT (the log's write and its
// sync to the disk, and a checkpoint SQLite runs inside it), how many
// checkpoints ran inside the commit and how many pages the connection's page
// cache did not hold (read from the file, through the system's page cache).
// Another program's writers wait that long at most; benchmarks read it to
// name what a long hold waited for.
//
// The longest hold is always kept; the holds one by one only while they are
// being recorded (`record_write_holds`), in the order they ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

struct sqlite3;

namespace kiv::zov_store {

struct WriteHold {
  std::chrono::nanoseconds held{0};
  // Inside the COMMIT statement; zero for a hold rolled back.
  std::chrono::nanoseconds commit{0};
  // Checkpoints of the log run inside that commit.
  std::uint32_t checkpoints = 0;
  // Pages read from the file while the lock was held.
  std::uint32_t pages_read = 0;
  bool committed = false;
};

// The longest hold since the last reset.
std::chrono::nanoseconds longest_write_hold();
void reset_longest_write_hold();

// Starts (`on`, forgetting those recorded before) or stops recording each
// hold.
void record_write_holds(bool on);
// The holds recorded so far.
std::vector<WriteHold> recorded_write_holds();

namespace detail {

// Measures one hold on the connection `db`, on the thread that holds it.
class HoldMeter {
 public:
  void start(sqlite3* db);
  void commit_starts();
  // The hold ended (committed, or rolled back).
  void finish(sqlite3* db, bool committed);

 private:
  std::chrono::steady_clock::time_point since_;
  std::chrono::steady_clock::time_point commit_since_;
  bool committing_ = false;
  int pages_at_start_ = 0;
  std::uint64_t checkpoints_at_commit_ = 0;
};

// Called where a commit runs a checkpoint of the log itself (the store's
// log hook), on the committing thread.
void note_commit_checkpoint();

}  // namespace detail

}  // namespace kiv::zov_store
