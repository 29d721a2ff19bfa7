// Threads kept for the library's parallel work (a list's passes over the
// copies across connections, the copies examined on disk, a read beside
// another): made on first use, as many as the work has asked for at once
// up to a cap, and kept for the next call instead of being started for each
// one.
//
// A job handed to them never makes its caller wait for a thread to come
// free: the caller either runs the job itself when no kept thread has begun
// it (`finish`), or drops it (`drop_or_wait`, for work that others may take
// over), and otherwise waits only for a job already running. So a job that
// hands out jobs of its own, on a kept thread, never waits for itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::acquisition {

class KeptThreads {
  struct JobState;

 public:
  // One job handed to the threads. Its work may refer to the caller's
  // state: the handle's end (its destructor drops the job or waits for it)
  // comes before that state's.
  class Job {
   public:
    Job() = default;
    Job(Job&&) noexcept = default;
    Job& operator=(Job&& other) noexcept;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job();

    // Runs the work here when no kept thread has begun it, else waits for
    // it to end; an exception the work threw on a kept thread is thrown
    // again here. Once only.
    void finish();
    // Drops the work when no kept thread has begun it, else waits for it to
    // end (an exception it threw is dropped with it).
    void drop_or_wait();

   private:
    friend class KeptThreads;
    explicit Job(std::shared_ptr<JobState> state) : state_(std::move(state)) {}
    std::shared_ptr<JobState> state_;
  };

  explicit KeptThreads(unsigned max_threads);
  // Waits for the jobs begun and ends the threads; jobs not begun are
  // dropped. The process-wide threads are never ended so: the process ends
  // them.
  ~KeptThreads();
  KeptThreads(const KeptThreads&) = delete;
  KeptThreads& operator=(const KeptThreads&) = delete;

  // The process's threads (up to as many as it may use, at most 8).
  static KeptThreads& process_wide();

  // Hands `work` to a kept thread (a new one when none is free and the cap
  // allows; else it waits for one, or for its caller to take it over).
  Job submit(std::function<void()> work);

  // How many threads were made so far (tests, benchmarks).
  std::size_t threads_made() const;

 private:
  void run();

  const unsigned max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<JobState>> queue_;  // guarded by mutex_
  std::vector<std::thread> threads_;             // guarded by mutex_
  std::size_t idle_ = 0;                         // guarded by mutex_
  bool stopping_ = false;                        // guarded by mutex_
};

}  // namespace kiv::acquisition
