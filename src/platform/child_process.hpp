// Starting child processes (no shell) and ending them with their process group.
//
// POSIX: a child runs in a process group of its own (the group's id is its
// pid), which its own children join unless they leave it.
//
// Windows: the group is a job object of the child's own (kill-on-job-close,
// nested in the process job when this process has joined one). The child is
// created suspended, put into its job and only then resumed, so nothing it
// starts runs outside the job. It inherits exactly its three standard
// handles (the handle list of the creation), so a child started concurrently
// on another thread never receives another child's pipe ends. A break-away
// child is created outside every job (CREATE_BREAKAWAY_FROM_JOB) and has no
// group.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "platform/process_job.hpp"

namespace kiv::platform {

struct SpawnRequest {
  // The program; looked up in PATH when it holds no '/' (on Windows: no '/'
  // or '\\', searched by CreateProcessW).
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> arguments;
  // Windows: the last argument goes onto the command line as it is, never
  // quoted (an NSIS installer's "/D=" folder, which must stand unquoted at
  // the end). POSIX passes every argument as it is anyway.
  bool last_argument_verbatim = false;
  // The complete environment as NAME=value entries; absent: this process's.
  std::optional<std::vector<std::string>> environment;
  // Working folder of the child; absent: this process's.
  std::optional<std::filesystem::path> working_dir;
  // The child's standard streams (descriptors on POSIX, handles on Windows,
  // which the child gets copies of); kNoFileHandle is the null device.
  common::NativeFileHandle stdin_fd = common::kNoFileHandle;
  common::NativeFileHandle stdout_fd = common::kNoFileHandle;
  common::NativeFileHandle stderr_fd = common::kNoFileHandle;
  // Start the child in a session of its own and leave it out of every job,
  // so that it outlives this process.
  bool break_away = false;
  // Windows: start the child without a console (CREATE_NO_WINDOW and
  // DETACHED_PROCESS). POSIX has no consoles: nothing to do.
  bool detached_console = false;
  // An open descriptor of the program file: the child is started from this
  // very file (execveat with AT_EMPTY_PATH), whatever `program` names by
  // then, and `program` is only its first argument. kNoFileHandle: start
  // by name. Windows cannot start a process from a handle: `program` (then
  // absolute) is opened again without write or delete sharing, must be the
  // same file as this handle, and is held so until the child has started.
  common::NativeFileHandle program_fd = common::kNoFileHandle;
};

// How a child ended: by itself with an exit code, or by a signal.
struct ExitStatus {
  std::optional<int> exit_code;
  int signal = 0;
};

// A started child. Its process group has the child's pid as id. Dropping a
// child that was not waited for kills its group and reaps it (a break-away
// child is left running and reaped in the background). A group is removed
// from its job when the child is dropped and nothing of the group runs (on
// Windows a group that still runs keeps its job object open until this
// process ends, which then ends the group).
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }
  // The exit status when the child has ended, nothing while it runs.
  Result<std::optional<ExitStatus>, std::error_code> try_wait();
  // Waits until the child ends.
  Result<ExitStatus, std::error_code> wait();
  // Sends SIGKILL to the child's whole process group (Windows: terminates
  // the child's job with exit code 1; a break-away child alone).
  void kill_group() noexcept;
  // The number of processes of the child's group still running (zombies do
  // not count; Windows: the job's active processes).
  Result<std::size_t, std::error_code> running_in_group() const;
  // Limits the memory each process may use: the child's address space
  // (RLIMIT_AS) on POSIX, the committed memory of each process of the
  // child's job on Windows.
  Result<void, std::error_code> limit_memory(std::uint64_t bytes);

 private:
  friend Result<ChildProcess, std::error_code> spawn_child(const SpawnRequest&, ProcessJob&);
  friend Result<ChildProcess, std::error_code> adopt_child(pid_t, bool, ProcessJob&);
  ChildProcess(pid_t pid, ProcessJob* job) : pid_(pid), job_(job) {}
  pid_t pid_ = -1;
  ProcessJob* job_ = nullptr;  // null for break-away children
  bool reaped_ = false;
#ifdef _WIN32
  void* process_ = nullptr;  // the process handle
  void* group_ = nullptr;    // the child's job object; null for break-away children
#endif
};

// Starts `request`. Unless it breaks away, the child's group is added to `job`
// (if that fails the child is killed and the error returned). A program that
// cannot be started is an error here, never a child with exit code 127.
Result<ChildProcess, std::error_code> spawn_child(const SpawnRequest& request,
                                                 ProcessJob& job = process_job());

// Whether a start failed only because the program needs administrator
// rights (Windows error 740). POSIX has no such failure.
bool start_requires_elevation(const std::error_code& error);

// The number of running processes (zombies excluded) in process group `pgid`.
Result<std::size_t, std::error_code> count_group_processes(pid_t pgid);

}  // namespace kiv::platform
