// Starting child processes (no shell) and ending them with their process group.
#pragma once

#include <sys/types.h>

#include <cstddef>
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
  // The program; looked up in PATH when it holds no '/'.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> arguments;
  // The complete environment as NAME=value entries; absent: this process's.
  std::optional<std::vector<std::string>> environment;
  // Working folder of the child; absent: this process's.
  std::optional<std::filesystem::path> working_dir;
  // Descriptors for the child's standard streams; -1 is the null device.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Start the child in a session of its own and leave it out of every job,
  // so that it outlives this process.
  bool break_away = false;
  // An open descriptor of the program file: the child is started from this
  // very file (execveat with AT_EMPTY_PATH), whatever `program` names by
  // then, and `program` is only its first argument. kNoFileHandle: start
  // by name.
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
// from its job when the child is dropped and nothing of the group runs.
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
  // Sends SIGKILL to the child's whole process group.
  void kill_group() noexcept;
  // The number of processes of the child's group still running (zombies do
  // not count).
  Result<std::size_t, std::error_code> running_in_group() const;

 private:
  friend Result<ChildProcess, std::error_code> spawn_child(const SpawnRequest&, ProcessJob&);
  friend Result<ChildProcess, std::error_code> adopt_child(pid_t, bool, ProcessJob&);
  ChildProcess(pid_t pid, ProcessJob* job) : pid_(pid), job_(job) {}
  pid_t pid_ = -1;
  ProcessJob* job_ = nullptr;  // null for break-away children
  bool reaped_ = false;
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
