// The reader-writer lock under contention: a writer is alone, readers are
// many. mingw-w64's std::shared_mutex let a second writer in now and then;
// this fails there within a few runs on two cores.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "common/shared_mutex.hpp"

namespace shared_mutex_test {

TEST(SharedMutex, WritersAreAloneAndReadersShare) {
  kiv::common::SharedMutex mutex;
  std::atomic<int> writers{0};
  std::atomic<int> readers{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> most_readers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if ((t + i) % 3 == 0) {
          std::unique_lock lock(mutex);
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++overlaps;
          std::this_thread::yield();
          writers.fetch_sub(1);
        } else {
          std::shared_lock lock(mutex);
          const int now = readers.fetch_add(1) + 1;
          if (writers.load() != 0) ++overlaps;
          for (int seen = most_readers.load(); now > seen && !most_readers.compare_exchange_weak(seen, now);) {
          }
          std::this_thread::yield();
          readers.fetch_sub(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(most_readers.load(), 1) << "readers never held the lock together";

  // The try forms answer as the lock stands.
  {
    std::shared_lock reader(mutex);
    EXPECT_FALSE(mutex.try_lock());
    EXPECT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();
  }
  {
    std::unique_lock writer(mutex);
    EXPECT_FALSE(mutex.try_lock_shared());
  }
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace shared_mutex_test
