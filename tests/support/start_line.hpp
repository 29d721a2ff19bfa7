// `StartLine`: lets a fixed number of threads wait for one another, then go
// on together, so that a test's calls meet at once. It is a mutex and a
// condition variable rather than std::latch or std::barrier: in the Windows
// build (GCC 12's libstdc++ without a futex) those wait in a shared waiter
// pool that reads the count before it takes the pool's lock, so a wake-up
// sent between the two is lost, and under Wine a test thread was left
// waiting on a latch that had long reached zero.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kiv::test_support {

class StartLine {
 public:
  explicit StartLine(std::size_t parties) : waiting_(parties) {}
  StartLine(const StartLine&) = delete;
  StartLine& operator=(const StartLine&) = delete;

  // Counts this thread in and returns once every party has been counted.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (waiting_ > 0 && --waiting_ == 0) {
      lock.unlock();
      all_here_.notify_all();
      return;
    }
    all_here_.wait(lock, [&] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  std::size_t waiting_;
};

}  // namespace kiv::test_support
