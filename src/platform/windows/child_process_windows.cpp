// Child processes on Windows: not started yet. Every start fails with
// `function_not_supported`, so no caller mistakes a missing child for one
// that ran; the child's other operations can then never be reached.
#include "platform/child_process.hpp"

namespace kiv::platform {
namespace detail_child_process_windows {

std::error_code not_supported() { return std::make_error_code(std::errc::function_not_supported); }

}  // namespace detail_child_process_windows

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), job_(other.job_), reaped_(other.reaped_) {}

ChildProcess::~ChildProcess() = default;

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  return Err(detail_child_process_windows::not_supported());
}

Result<ExitStatus, std::error_code> ChildProcess::wait() { return Err(detail_child_process_windows::not_supported()); }

void ChildProcess::kill_group() noexcept {}

Result<std::size_t, std::error_code> ChildProcess::running_in_group() const {
  return Err(detail_child_process_windows::not_supported());
}

Result<ChildProcess, std::error_code> spawn_child(const SpawnRequest&, ProcessJob&) {
  return Err(detail_child_process_windows::not_supported());
}

bool start_requires_elevation(const std::error_code& error) {
  // ERROR_ELEVATION_REQUIRED
  return error.category() == std::system_category() && error.value() == 740;
}

Result<std::size_t, std::error_code> count_group_processes(pid_t) {
  return Err(detail_child_process_windows::not_supported());
}

}  // namespace kiv::platform
