// An unbounded first-in-first-out channel between threads.
//
// `make_channel<T>()` gives one receiving end and one sending end. Sending
// ends may be copied (several producers); sending never blocks. Messages
// sent before the last sending end is dropped are still delivered; after the
// last one the receiver reports the channel as disconnected. A send after
// the receiver was dropped fails, so a producer can notice that nobody
// listens any more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kiv::common {

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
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
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues `message`; false (and the message dropped) when the receiving
  // end is gone.
  bool send(T message) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(message));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// What a receive found.
enum class RecvStatus { Message, Timeout, Disconnected };

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Waits until a message arrives (Message, stored in `out`), every sending
  // end is gone with nothing left (Disconnected), or `timeout` passes
  // (Timeout). Timing uses the monotonic clock.
  template <class Rep, class Period>
  RecvStatus recv_for(T& out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    const bool woke = state_->ready.wait_for(
        lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!woke) return RecvStatus::Timeout;
    return take(out);
  }

  // Waits without a time limit: Message or Disconnected.
  RecvStatus recv(T& out) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(out);
  }

  // Does not wait: Message, Disconnected, or Timeout when nothing is queued.
  RecvStatus try_recv(T& out) {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
      return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
    }
    return take(out);
  }

 private:
  // Caller holds the lock; the queue is non-empty or no sender is left.
  RecvStatus take(T& out) {
    if (state_->queue.empty()) return RecvStatus::Disconnected;
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    return RecvStatus::Message;
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kiv::common
