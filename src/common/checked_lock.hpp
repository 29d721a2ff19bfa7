// CheckedLock: a std::unique_lock whose scope must never be left by an
// exception while it holds its mutex.
//
// std::mutex has no poisoning: a thread that throws half-way through an update
// would leave the guarded data half-changed for the next holder. Code that
// keeps invariants under a lock takes it through this guard instead; if an
// exception unwinds through the guard while the mutex is held, the process
// ends with the guard's message. Releasing the lock early (unlock) or waiting
// on a condition variable (native) behaves as with std::unique_lock.
#pragma once

#include <exception>
#include <mutex>

#include "common/result.hpp"

namespace kiv::common {

class CheckedLock {
 public:
  // `poisoned_message` must outlive the guard (a string literal).
  CheckedLock(std::mutex& mutex, const char* poisoned_message)
      : lock_(mutex), message_(poisoned_message), uncaught_at_entry_(std::uncaught_exceptions()) {}
  ~CheckedLock() noexcept {
    if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_at_entry_) fatal(message_);
  }
  CheckedLock(const CheckedLock&) = delete;
  CheckedLock& operator=(const CheckedLock&) = delete;

  void unlock() { lock_.unlock(); }
  bool owns_lock() const { return lock_.owns_lock(); }
  // For condition-variable waits.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
  const char* message_;
  int uncaught_at_entry_;
};

}  // namespace kiv::common
