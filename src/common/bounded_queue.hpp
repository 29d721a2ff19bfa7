// A bounded first-in-first-out queue between threads whose producer never
// waits: `try_push` either queues the value or says at once why it cannot
// (the queue is full, or it was closed). Consumers wait in `pop`, one value
// each, under the queue's own lock; once the queue is closed they drain
// what is left and then receive none. The complement of the unbounded
// channel in "common/channel.hpp", for work queues that must answer "busy"
// instead of growing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "common/checked_lock.hpp"

namespace kiv::common {

enum class TryPushStatus { Queued, Full, Closed };

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Queues `value` when there is room and the queue is open; never waits.
  // The value is dropped when it is not queued.
  TryPushStatus try_push(T value) {
    {
      CheckedLock lock(mutex_, "bounded queue poisoned");
      if (closed_) return TryPushStatus::Closed;
      if (queue_.size() >= capacity_) return TryPushStatus::Full;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return TryPushStatus::Queued;
  }

  // Waits for the next value; none once the queue is closed and drained.
  std::optional<T> pop() {
    CheckedLock lock(mutex_, "bounded queue poisoned");
    ready_.wait(lock.native(), [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    return value;
  }

  // Refuses every later push and wakes every waiting consumer.
  void close() {
    {
      CheckedLock lock(mutex_, "bounded queue poisoned");
      closed_ = true;
    }
    ready_.notify_all();
  }

  std::size_t size() const {
    CheckedLock lock(mutex_, "bounded queue poisoned");
    return queue_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace kiv::common
