// The process job on Windows: a job object this process joins at start-up.
#include "platform/process_job.hpp"

#include <windows.h>

namespace kiv::platform {
namespace detail_process_job_windows {

// The job's limit flags: kill-on-job-close, plus break-away-OK when asked.
constexpr DWORD kKillOnJobClose = 0x2000;
constexpr DWORD kBreakAwayOk = 0x800;

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

// A new unnamed job object with default security whose extended limits are
// all zero but the basic limit flags, and which contains this process. On a
// failure after the creation the job is closed first and the failing call's
// error returned.
Result<HANDLE, std::error_code> create_process_job(bool allow_break_away) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return Err(last_error());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = kKillOnJobClose | (allow_break_away ? kBreakAwayOk : 0);
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const std::error_code error = last_error();
    ::CloseHandle(job);
    return Err(error);
  }
  if (!::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
    const std::error_code error = last_error();
    ::CloseHandle(job);
    return Err(error);
  }
  return job;
}

// Children join the process's job object by themselves when they are
// created, and each child also has a kill-on-close job of its own whose
// handle this process holds (child_process_windows.cpp): it ends with this
// process whether or not the process has joined its job.
class SystemProcessJob final : public ProcessJob {
 public:
  Result<void, std::error_code> add_group(pid_t pgid) override {
    if (pgid <= 0) return Err(std::make_error_code(std::errc::invalid_argument));
    return ok;
  }
  void remove_group(pid_t) override {}
};

}  // namespace detail_process_job_windows

static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144, "the extended limit record is 144 bytes");

ProcessJob& process_job() {
  static detail_process_job_windows::SystemProcessJob job;
  return job;
}

void terminate_process_job() noexcept {}

void KillOnCloseJob::close() noexcept {
  // The handle stays open: closing it would end this process as well. The
  // system closes it when the process ends, and ends the job's other
  // processes then.
  open_ = false;
}

Result<KillOnCloseJob, std::error_code> join_kill_on_close_job() {
  KIV_TRY(HANDLE job, detail_process_job_windows::create_process_job(true));
  return KillOnCloseJob(job);
}

}  // namespace kiv::platform
