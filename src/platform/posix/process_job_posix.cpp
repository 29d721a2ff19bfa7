#include "platform/process_job.hpp"

#include "platform/unique_fd.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace kiv::platform {
namespace {

// A fixed table of atomics so that a signal handler can walk it.
constexpr std::size_t kMaxGroups = 1024;
static_assert(std::atomic<pid_t>::is_always_lock_free);
std::array<std::atomic<pid_t>, kMaxGroups> g_groups{};

class SystemProcessJob final : public ProcessJob {
 public:
  Result<void, std::error_code> add_group(pid_t pgid) override {
    if (pgid <= 0) return Err(std::make_error_code(std::errc::invalid_argument));
    // Forget groups that have emptied since they were added, so that their
    // ids, once reused by the system, are never signalled.
    for (auto& slot : g_groups) {
      pid_t old = slot.load();
      if (old > 0 && ::kill(-old, 0) != 0 && errno == ESRCH) slot.compare_exchange_strong(old, 0);
    }
    for (auto& slot : g_groups) {
      pid_t expected = 0;
      if (slot.compare_exchange_strong(expected, pgid)) return ok;
    }
    return Err(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  void remove_group(pid_t pgid) override {
    for (auto& slot : g_groups) {
      pid_t expected = pgid;
      if (slot.compare_exchange_strong(expected, 0)) return;
    }
  }
};

constexpr int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT};

extern "C" void end_job_on_signal(int sig) {
  int saved = errno;
  terminate_process_job();
  errno = saved;
  // The handler was installed with SA_RESETHAND: the signal, raised again,
  // takes its default action once this handler returns.
  ::raise(sig);
}

extern "C" void end_job_at_exit() { terminate_process_job(); }

}  // namespace

ProcessJob& process_job() {
  static SystemProcessJob job;
  return job;
}

void terminate_process_job() noexcept {
  for (auto& slot : g_groups) {
    pid_t pgid = slot.load();
    if (pgid > 0) ::kill(-pgid, SIGKILL);
  }
}

void KillOnCloseJob::close() noexcept {
  if (!open_) return;
  open_ = false;
  terminate_process_job();
}

Result<KillOnCloseJob, std::error_code> join_kill_on_close_job() {
  static std::once_flag once;
  std::error_code failure;
  std::call_once(once, [&] {
    for (int sig : kTerminatingSignals) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) {
        failure = last_os_error();
        return;
      }
      if (old.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = end_job_on_signal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;
      if (::sigaction(sig, &sa, nullptr) != 0) {
        failure = last_os_error();
        return;
      }
    }
    if (std::atexit(end_job_at_exit) != 0) {
      failure = std::make_error_code(std::errc::not_enough_memory);
    }
  });
  if (failure) return Err(failure);
  return KillOnCloseJob();
}

}  // namespace kiv::platform
