// Jobs: sets of child processes that end together.
//
// On Windows the process job is a job object (kill-on-job-close and
// break-away-OK) that this process joins: every child the system starts
// belongs to it unless created with the break-away flag, and the operating
// system ends them all when the job's last handle closes, which is when this
// process ends, however it ends.
//
// The POSIX substitute: every child this system starts runs in a process
// group of its own (the group's id is the child's pid). A job tracks such
// groups and ends them with SIGKILL to the whole group, which also reaches
// whatever the child started in the same group. A process that leaves its
// group (setsid, setpgid) leaves the job as well; a child started with
// break-away is never added to a job.
//
// The process job is the one job of this process: every child started without
// break-away is added to it, and it is ended when the process ends through
// `KillOnCloseJob` (explicit close, exit(), or a terminating signal caught
// after `join_kill_on_close_job`). A SIGKILL of this process cannot be caught:
// its children then survive it.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kiv::platform {

class ProcessJob {
 public:
  virtual ~ProcessJob() = default;
  // Adds the process group `pgid`. Fails when the job cannot take more groups.
  virtual Result<void, std::error_code> add_group(pid_t pgid) = 0;
  // Stops tracking `pgid` (the group has no processes left).
  virtual void remove_group(pid_t pgid) = 0;
};

// The process job. Holds up to 1024 groups at a time (POSIX). On Windows
// the system adds children to the joined job object itself, and each child's
// own job ends with this process in any case: adding always succeeds.
ProcessJob& process_job();

// Kills every group of the process job. Async-signal-safe. (Windows: the
// job ends with the process; nothing to do here.)
void terminate_process_job() noexcept;

// The handle that keeps the process job alive.
//
// POSIX: closing it (or destroying it) kills every tracked group. Joining
// also arranges that exit() and the terminating signals SIGHUP, SIGINT,
// SIGQUIT, SIGTERM and SIGABRT end the job before the process ends (signals
// the process ignores stay ignored); a process that catches its stop
// requests (stop_requests.hpp) takes over the first four.
//
// Windows: the job object's handle. This process is a member of the job, so
// closing its last handle would end this process too before its exit code is
// set: the handle is kept open until the process ends, and closing or
// destroying this object leaves it open.
class KillOnCloseJob {
 public:
  KillOnCloseJob(KillOnCloseJob&& other) noexcept
      : open_(std::exchange(other.open_, false)), handle_(std::exchange(other.handle_, nullptr)) {}
  KillOnCloseJob& operator=(KillOnCloseJob&&) = delete;
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  ~KillOnCloseJob() { close(); }
  void close() noexcept;
  // The job object (Windows); null on POSIX.
  void* native_handle() const noexcept { return handle_; }

 private:
  friend Result<KillOnCloseJob, std::error_code> join_kill_on_close_job();
  explicit KillOnCloseJob(void* handle = nullptr) : handle_(handle) {}
  bool open_ = true;
  void* handle_ = nullptr;
};

Result<KillOnCloseJob, std::error_code> join_kill_on_close_job();

// Test double: records the groups added and removed.
class RecordingProcessJob final : public ProcessJob {
 public:
  Result<void, std::error_code> add_group(pid_t pgid) override;
  void remove_group(pid_t pgid) override;
  std::vector<pid_t> added() const;
  std::vector<pid_t> current() const;
  // When set, add_group fails with this error.
  void fail_adds_with(std::error_code error);

 private:
  mutable std::mutex mu_;
  std::vector<pid_t> added_;
  std::vector<pid_t> current_;
  std::error_code fail_;
};

}  // namespace kiv::platform
