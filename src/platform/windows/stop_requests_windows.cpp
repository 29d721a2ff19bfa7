// Stop requests on Windows: the console control events. The system runs the
// handler on a thread of its own, so it hands the request on directly, then
// holds the event until the process has stopped: for the console's closing,
// log-off and shut-down the system ends the process as soon as the handler
// returns, and after about five seconds in any case.
#include "platform/stop_requests.hpp"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace kiv::platform {
namespace detail_stop_requests_windows {

// The status of a process ended by a console event it did not handle.
constexpr UINT kControlCExit = 0xC000013AU;
// How long the handler holds an event: within the five seconds Windows
// gives after a close, log-off or shut-down.
constexpr DWORD kHoldEventMs = 4500;

std::function<void()>* g_on_request = nullptr;
std::atomic<bool> g_requested{false};

[[noreturn]] void end_now() {
  ::TerminateProcess(::GetCurrentProcess(), kControlCExit);
  // TerminateProcess of the own process does not return; if it ever did,
  // the process still ends here.
  ::ExitProcess(kControlCExit);
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // A second event while the first one's stop runs ends the process at once.
  if (g_requested.exchange(true)) end_now();
  (*g_on_request)();
  // The stop ends the process (end_process_for_stop_request) while this
  // thread waits; a stop that takes longer is cut here.
  ::Sleep(kHoldEventMs);
  end_now();
}

}  // namespace detail_stop_requests_windows

Result<void, std::error_code> catch_stop_requests(std::function<void()> on_request) {
  namespace d = detail_stop_requests_windows;
  static std::once_flag once;
  std::error_code failure = std::make_error_code(std::errc::operation_not_permitted);
  std::call_once(once, [&] {
    // Kept for the life of the process: the handler may run at any time.
    d::g_on_request = new std::function<void()>(std::move(on_request));
    if (!::SetConsoleCtrlHandler(d::on_console_event, TRUE)) {
      failure = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
      return;
    }
    failure.clear();
  });
  if (failure) return Err(failure);
  return ok;
}

bool stop_requested() noexcept { return detail_stop_requests_windows::g_requested.load(); }

void end_process_for_stop_request() {
  std::fflush(nullptr);
  detail_stop_requests_windows::end_now();
}

}  // namespace kiv::platform
