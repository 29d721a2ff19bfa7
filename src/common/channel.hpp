// An unbounded first-in-first-out channel between threads.
//
// make_channel<T>() returns a connected Sender and Receiver. Senders can be
// copied (every copy feeds the same receiver) and never block; a send fails
// only when the receiver is gone. The receiver (move-only) takes values in the
// order they were sent; once every sender is gone and the queue is empty the
// channel is closed and receives report that instead of waiting. Timed waits
// use the monotonic clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/checked_lock.hpp"

namespace kiv::common {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

inline constexpr const char* kChannelPoisoned = "channel poisoned";

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_sender(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { drop(); }

  // Queues `value`; false (the value dropped) when the receiver is gone.
  bool send(T value) {
    {
      CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Whether the receiver is gone (a send would fail).
  bool is_closed() const {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void add_sender() {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    bool last = false;
    {
      CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// What a status-returning receive found.
enum class RecvStatus { Message, Timeout, Disconnected };

template <class T>
class Receiver {
 public:
  // An unconnected receiver, to be assigned a connected one before use.
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { drop(); }

  // Waits for the next value; none once the channel is closed and drained.
  std::optional<T> receive() {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    state_->ready.wait(lock.native(),
                       [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // The next value if one is queued now.
  std::optional<T> try_receive() {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    return pop_locked();
  }

  // Waits at most `timeout` for the next value; none on timeout or when the
  // channel is closed and drained (is_closed tells which).
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    state_->ready.wait_for(lock.native(), timeout,
                           [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // The same waits, telling a timeout from a closed channel: a value goes to
  // `out` with Message; Disconnected once every sender is gone and the queue
  // is drained.
  template <class Rep, class Period>
  RecvStatus recv_for(T& out, std::chrono::duration<Rep, Period> timeout) {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    state_->ready.wait_for(lock.native(), timeout,
                           [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take_locked(out);
  }
  RecvStatus recv(T& out) {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    state_->ready.wait(lock.native(),
                       [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take_locked(out);
  }
  RecvStatus try_recv(T& out) {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    return take_locked(out);
  }

  // Every sender is gone and nothing is left to receive.
  bool is_closed() const {
    CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
    return state_->senders == 0 && state_->queue.empty();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  RecvStatus take_locked(T& out) {
    if (!state_->queue.empty()) {
      out = std::move(state_->queue.front());
      state_->queue.pop_front();
      return RecvStatus::Message;
    }
    return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
  }

  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }
  void drop() {
    if (!state_) return;
    std::deque<T> left;
    {
      CheckedLock lock(state_->mutex, detail::kChannelPoisoned);
      state_->receiver_alive = false;
      left.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kiv::common
