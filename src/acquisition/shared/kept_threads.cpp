#include "acquisition/shared/kept_threads.hpp"

#include <system_error>
#include <utility>

#include "platform/usable_processors.hpp"

namespace kiv::acquisition {

// One job: its work and how far it came. Shared by the handle and the
// queue, so that a handle that drops the job leaves nothing behind.
struct KeptThreads::JobState {
  enum class Step { Waiting, Running, Done, Dropped };
  std::mutex mutex;
  std::condition_variable ended;
  std::function<void()> work;  // guarded by mutex until taken
  Step step = Step::Waiting;   // guarded by mutex
  std::exception_ptr thrown;   // guarded by mutex

  // Takes the work when nobody has; false when another has it.
  bool take() {
    std::lock_guard lock(mutex);
    if (step != Step::Waiting) return false;
    step = Step::Running;
    return true;
  }
  void run_taken() {
    std::exception_ptr caught;
    try {
      work();
    } catch (...) {
      caught = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      work = nullptr;
      thrown = caught;
      step = Step::Done;
    }
    ended.notify_all();
  }
  void wait_ended() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return step == Step::Done || step == Step::Dropped; });
  }
};

KeptThreads::Job& KeptThreads::Job::operator=(Job&& other) noexcept {
  if (this != &other) {
    drop_or_wait();
    state_ = std::move(other.state_);
  }
  return *this;
}

KeptThreads::Job::~Job() { drop_or_wait(); }

void KeptThreads::Job::finish() {
  if (!state_) return;
  const std::shared_ptr<JobState> state = std::move(state_);
  if (state->take()) {
    state->run_taken();
  } else {
    state->wait_ended();
  }
  std::exception_ptr thrown;
  {
    std::lock_guard lock(state->mutex);
    thrown = std::exchange(state->thrown, nullptr);
  }
  if (thrown) std::rethrow_exception(thrown);
}

void KeptThreads::Job::drop_or_wait() {
  if (!state_) return;
  const std::shared_ptr<JobState> state = std::move(state_);
  {
    std::lock_guard lock(state->mutex);
    if (state->step == JobState::Step::Waiting) {
      state->step = JobState::Step::Dropped;
      state->work = nullptr;
      return;
    }
  }
  state->wait_ended();
}

KeptThreads::KeptThreads(unsigned max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

KeptThreads::~KeptThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

KeptThreads& KeptThreads::process_wide() {
  // Never destroyed: a kept thread may still run when the process ends.
  static KeptThreads* const threads = new KeptThreads(platform::pool_thread_count(8));
  return *threads;
}

KeptThreads::Job KeptThreads::submit(std::function<void()> work) {
  auto state = std::make_shared<JobState>();
  state->work = std::move(work);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(state);
    if (idle_ < queue_.size() && threads_.size() < max_threads_ && !stopping_) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to be had: a thread made earlier, or the caller, runs it.
      }
    }
  }
  ready_.notify_one();
  return Job(std::move(state));
}

std::size_t KeptThreads::threads_made() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void KeptThreads::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::shared_ptr<JobState> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (job->take()) job->run_taken();
    job.reset();
    lock.lock();
  }
}

}  // namespace kiv::acquisition
