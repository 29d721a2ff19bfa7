// A mutex that remembers that a holder left it while an exception was
// unwinding the holder's stack: the data it guards may be half-changed, so
// later holders are told ("poisoned") and decide what to do.
#pragma once

#include <exception>
#include <mutex>

namespace kiv::common {

class PoisonableMutex {
 public:
  // Holds the mutex until destroyed. Destroyed during stack unwinding
  // (an exception thrown while it was held), it poisons the mutex.
  class Guard {
   public:
    explicit Guard(PoisonableMutex& m)
        : mutex_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    // Takes the mutex only when it is free (`owns` tells).
    Guard(PoisonableMutex& m, std::try_to_lock_t)
        : mutex_(m), lock_(m.mutex_, std::try_to_lock), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_.poisoned_ = true;
    }
    bool owns() const { return lock_.owns_lock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Whether an earlier holder poisoned the mutex.
    bool poisoned() const { return mutex_.poisoned_; }

   private:
    PoisonableMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonableMutex() = default;
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // For a holder that takes the mutex without a guard and may keep it for
  // good (a store closed when the process stops).
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace kiv::common
