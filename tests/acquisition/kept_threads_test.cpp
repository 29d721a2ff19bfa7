// The kept threads of the library's parallel work: threads made once and
// used again, a caller that runs or drops what no kept thread has begun
// (so that work handing out work never waits for itself), and an exception
// thrown where the work ran.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "acquisition/shared/kept_threads.hpp"

namespace kept_threads_test {

using kiv::acquisition::KeptThreads;
using namespace std::chrono_literals;

// A hundred jobs run on no more threads than the cap and their callers.
TEST(KeptThreads, ThreadsAreMadeOnceAndUsedAgain) {
  KeptThreads threads(3);
  std::mutex mutex;
  std::vector<std::thread::id> ran_on;
  for (int round = 0; round < 50; ++round) {
    std::vector<KeptThreads::Job> jobs;
    for (int k = 0; k < 2; ++k) {
      jobs.push_back(threads.submit([&] {
        std::lock_guard lock(mutex);
        ran_on.push_back(std::this_thread::get_id());
      }));
    }
    for (auto& job : jobs) job.finish();
  }
  EXPECT_EQ(ran_on.size(), 100u);
  EXPECT_LE(threads.threads_made(), 3u);
  EXPECT_LE(std::set<std::thread::id>(ran_on.begin(), ran_on.end()).size(), 4u);
}

// Both kept threads are held: a job handed out then is run by its caller's
// `finish`, or dropped by `drop_or_wait`, at once.
TEST(KeptThreads, WhatNoThreadHasBegunIsRunOrDroppedByItsCaller) {
  KeptThreads threads(2);
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool go = false;
  std::vector<KeptThreads::Job> held;
  for (int k = 0; k < 2; ++k) {
    held.push_back(threads.submit([&] {
      std::unique_lock lock(mutex);
      ++holding;
      changed.notify_all();
      changed.wait(lock, [&] { return go; });
    }));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return holding == 2; }));
  }
  std::thread::id ran_on;
  KeptThreads::Job run_here = threads.submit([&] { ran_on = std::this_thread::get_id(); });
  run_here.finish();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  bool dropped_ran = false;
  KeptThreads::Job dropped = threads.submit([&] { dropped_ran = true; });
  dropped.drop_or_wait();
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  for (auto& job : held) job.finish();
  EXPECT_FALSE(dropped_ran);
  EXPECT_EQ(threads.threads_made(), 2u);
}

// A job on a kept thread that hands out jobs of its own and finishes them,
// with every thread busy, ends.
TEST(KeptThreads, WorkThatHandsOutWorkNeverWaitsForItself) {
  KeptThreads threads(1);
  std::atomic<int> parts{0};
  KeptThreads::Job outer = threads.submit([&] {
    std::vector<KeptThreads::Job> inner;
    for (int k = 0; k < 3; ++k) inner.push_back(threads.submit([&] { ++parts; }));
    for (auto& job : inner) job.finish();
  });
  outer.finish();
  EXPECT_EQ(parts.load(), 3);
}

TEST(KeptThreads, AnExceptionIsThrownWhereTheJobIsFinished) {
  KeptThreads threads(1);
  KeptThreads::Job job = threads.submit([] { throw std::runtime_error("broken"); });
  EXPECT_THROW(job.finish(), std::runtime_error);
}

}  // namespace kept_threads_test
