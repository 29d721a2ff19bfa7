// Concurrent probe tasks of one probe call: each task runs on its own
// thread, answers are collected in the order the tasks finish, and the call
// stops waiting at a deadline. Tasks still running then are cancelled
// through the group's HTTP cancellation (their clients are built with it)
// and joined, so no task outlives the call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"

namespace kiv::project_manager {

template <class T>
class ProbeTaskGroup {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProbeTaskGroup(std::shared_ptr<platform::HttpCancellation> cancellation =
                              std::make_shared<platform::HttpCancellation>())
      : cancellation_(std::move(cancellation)) {}
  ProbeTaskGroup(const ProbeTaskGroup&) = delete;
  ProbeTaskGroup& operator=(const ProbeTaskGroup&) = delete;
  ~ProbeTaskGroup() { stop(); }

  // What the tasks' clients are built with.
  const std::shared_ptr<platform::HttpCancellation>& cancellation() const { return cancellation_; }

  // Starts `task`. A task that throws, or that no thread could be started
  // for, answers nothing.
  void spawn(std::function<T()> task) {
    ++spawned_;
    auto shared = shared_;
    try {
      threads_.emplace_back([shared, task = std::move(task)] {
        std::optional<T> answer;
        try {
          answer = task();
        } catch (...) {
        }
        std::lock_guard lock(shared->mutex);
        if (answer && !shared->closed) shared->answers.push_back(std::move(*answer));
        ++shared->finished;
        shared->changed.notify_all();
      });
    } catch (const std::system_error&) {
      std::lock_guard lock(shared->mutex);
      ++shared->finished;
    }
  }

  // Waits until every task has finished or `deadline` has come, then stops
  // collecting: answers of tasks that finish later are dropped. Returns the
  // answers in the order their tasks finished.
  std::vector<T> collect_until(Clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_until(lock, deadline, [&] { return shared_->finished == spawned_; });
    shared_->closed = true;
    return std::move(shared_->answers);
  }

  // Cancels the transfers of unfinished tasks (only if there are any) and
  // joins every thread.
  void stop() {
    bool unfinished = false;
    {
      std::lock_guard lock(shared_->mutex);
      unfinished = shared_->finished != spawned_;
      shared_->closed = true;
    }
    if (unfinished) cancellation_->cancel();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<T> answers;
    std::size_t finished = 0;
    bool closed = false;
  };

  std::shared_ptr<platform::HttpCancellation> cancellation_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<std::thread> threads_;
  std::size_t spawned_ = 0;
};

}  // namespace kiv::project_manager
