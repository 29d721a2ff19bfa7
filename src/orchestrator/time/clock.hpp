// The replaceable source of the current time. Every service that stamps
// records holds a Clock; tests hand in a FakeClock.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "orchestrator/time/timestamp.hpp"

namespace kiv::orchestrator {

class Clock {
 public:
  virtual ~Clock() = default;
  // The timestamp text of the current time.
  virtual std::string format_now_rfc3339_millis() const = 0;
  // The current time itself (ids that need more than milliseconds).
  virtual SystemTime now_time() const { return precise_system_now(); }
};

// Reads the operating system's precise wall clock.
class SystemClock final : public Clock {
 public:
  std::string format_now_rfc3339_millis() const override;
};

std::shared_ptr<Clock> make_system_clock();

// A clock that shows a time the test sets; safe to use from several threads.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(SystemTime start = SystemTime()) : now_(start) {}

  std::string format_now_rfc3339_millis() const override {
    return format_rfc3339_millis(now());
  }
  SystemTime now_time() const override { return now(); }
  SystemTime now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void set(SystemTime time) {
    std::lock_guard lock(mutex_);
    now_ = time;
  }
  void advance(std::chrono::system_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  SystemTime now_;
};

}  // namespace kiv::orchestrator
