// Stop requests: the ways the system asks this process to end from outside.
//
// POSIX: the signals SIGTERM, SIGINT, SIGHUP and SIGQUIT. Windows: the
// console control events Ctrl+C, Ctrl+Break, the console's closing, the
// user's log-off and the system's shut-down.
//
// A caught request does not end the process where it lands. The first one is
// recorded and handed to the process's own code on a thread of its own
// (never inside a signal handler), which stops as it would at the end of its
// input (its stores closed, its children ended) and then ends the process as
// the request would have: `end_process_for_stop_request`. A second request
// while that stop runs ends the process at once, the process job with it, as
// an uncaught request would.
//
// Windows gives a process about five seconds after the console closes, the
// user logs off or the system shuts down: the handler holds the event that
// long at most, then ends the process itself. Children end with the process
// job in any case.
#pragma once

#include <functional>
#include <system_error>

#include "common/result.hpp"

namespace kiv::platform {

// Catches the stop requests from now on; call it once, after
// `join_kill_on_close_job` (whose handlers of the same signals it replaces).
// The first request calls `on_request` once, on a thread the platform starts.
// A signal the process ignores stays ignored (POSIX).
Result<void, std::error_code> catch_stop_requests(std::function<void()> on_request);

// Whether a stop request has come since `catch_stop_requests`.
bool stop_requested() noexcept;

// Ends the process as the first stop request asked, once the process has
// done its stop: the process job is ended, then on POSIX the signal is
// raised again with its default action (so the parent sees the process
// ended by that signal), on Windows the process ends with the status an
// uncaught console event gives (STATUS_CONTROL_C_EXIT). Standard streams are
// flushed first. Only after a request came; never returns.
[[noreturn]] void end_process_for_stop_request();

}  // namespace kiv::platform
