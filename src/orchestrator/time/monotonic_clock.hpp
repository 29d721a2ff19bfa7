// The replaceable source of monotonic time, for ages and time limits that
// must not jump with the wall clock. Tests hand in a FakeMonotonicClock.
#pragma once

#include <chrono>
#include <mutex>

namespace kiv::orchestrator {

class MonotonicClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~MonotonicClock() = default;
  virtual TimePoint now() const = 0;
};

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// A monotonic clock that moves only when the test says so; thread-safe.
class FakeMonotonicClock final : public MonotonicClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{std::chrono::hours(1)};
};

}  // namespace kiv::orchestrator
