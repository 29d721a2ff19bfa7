// Stop requests on POSIX: the terminating signals, caught through a
// self-pipe. The handler only records the signal and writes one byte; a
// watcher thread reads it and hands the request on, outside the handler.
#include "platform/stop_requests.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/process_job.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::platform {
namespace detail_stop_requests_posix {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// The first stop signal caught (0: none yet) and the pipe's writing end.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_first_signal{0};
std::atomic<int> g_wake_fd{-1};

// Ends the process job and the process with `sig`'s default action. Only
// async-signal-safe calls: it also runs inside the handler.
void end_now_with(int sig) noexcept {
  terminate_process_job();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)::sigaction(sig, &default_action, nullptr);
  sigset_t only {};
  sigemptyset(&only);
  sigaddset(&only, sig);
  (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(sig);
}

extern "C" void on_stop_signal(int sig) {
  const int saved = errno;
  int none = 0;
  if (g_first_signal.compare_exchange_strong(none, sig)) {
    const char byte = 1;
    const int fd = g_wake_fd.load();
    if (fd < 0 || ::write(fd, &byte, 1) != 1) end_now_with(sig);
  } else {
    // A second request while the first one's stop runs: the signal is
    // blocked inside its own handler, so raised again it takes its default
    // action as soon as the handler returns.
    end_now_with(sig);
  }
  errno = saved;
}

// Waits for the handler's byte, then hands the request on.
void watch(UniqueFd wake, std::function<void()> on_request) {
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(wake.get(), &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
  on_request();
}

}  // namespace detail_stop_requests_posix

Result<void, std::error_code> catch_stop_requests(std::function<void()> on_request) {
  namespace d = detail_stop_requests_posix;
  static std::once_flag once;
  std::error_code failure = std::make_error_code(std::errc::operation_not_permitted);
  std::call_once(once, [&] {
    auto pipe = make_pipe();
    if (!pipe) {
      failure = pipe.error();
      return;
    }
    d::g_wake_fd.store(pipe->write.release());
    try {
      std::thread(d::watch, std::move(pipe->read), std::move(on_request)).detach();
    } catch (const std::exception&) {
      failure = std::make_error_code(std::errc::resource_unavailable_try_again);
      return;
    }
    for (int sig : d::kStopSignals) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) {
        failure = last_os_error();
        return;
      }
      if (old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = d::on_stop_signal;
      sigemptyset(&action.sa_mask);
      // Other threads' system calls go on after the handler instead of
      // failing with EINTR.
      action.sa_flags = SA_RESTART;
      if (::sigaction(sig, &action, nullptr) != 0) {
        failure = last_os_error();
        return;
      }
    }
    failure.clear();
  });
  if (failure) return Err(failure);
  return ok;
}

bool stop_requested() noexcept { return detail_stop_requests_posix::g_first_signal.load() != 0; }

void end_process_for_stop_request() {
  const int sig = detail_stop_requests_posix::g_first_signal.load();
  std::fflush(nullptr);
  if (sig != 0) detail_stop_requests_posix::end_now_with(sig);
  // Not reached for a signal whose default action ends the process.
  std::_Exit(128 + sig);
}

}  // namespace kiv::platform
