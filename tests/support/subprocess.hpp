// A child program driven through pipes, for end-to-end tests: write to its
// standard input, read lines of its standard output with a time limit,
// collect its standard error, wait for its exit with a time limit. Every
// frame written and read passes a stream check (frame_stream_check.hpp); a
// broken rule fails the test as the line that shows it is read.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"
#include "support/frame_stream_check.hpp"
#include "support/provider_command.hpp"

namespace kiv::test {

class Subprocess {
 public:
  struct Options {
    bool pipe_stdin = true;
    bool pipe_stdout = true;
    bool close_stdout_reader = false;  // stdout is a pipe nobody reads
    // Variables (NAME=value) added to this process's environment.
    std::vector<std::string> extra_environment;
    // The child's complete environment as NAME=value entries; absent: this
    // process's.
    std::optional<std::vector<std::string>> environment;
    // The child's working folder; absent: this process's.
    std::optional<std::filesystem::path> working_dir;
  };

  // Starts `program` with `arguments`; fails the test (and aborts the
  // calling test body) when it cannot start.
  Subprocess(const std::string& program, std::vector<std::string> arguments)
      : Subprocess(program, std::move(arguments), Options{}) {}
  Subprocess(const std::string& program, std::vector<std::string> arguments, Options options);
  // Starts the provider (see provider_command.hpp).
  explicit Subprocess(ProviderCommand command) : Subprocess(std::move(command), Options{}) {}
  Subprocess(ProviderCommand command, Options options)
      : Subprocess(command.program, std::move(command.arguments), std::move(options)) {}
  ~Subprocess();

  bool started() const { return child_.has_value(); }
  // The child's process id (0 when it did not start).
  pid_t pid() const { return child_ ? child_->pid() : 0; }
  // Writes to the child's standard input.
  bool write(std::string_view data);
  void close_stdin() { stdin_.reset(); }
  // Kills the child (SIGKILL to its process group) without waiting.
  void kill() {
    if (child_) child_->kill_group();
  }
  // The next line of standard output without its newline, or nothing when
  // the output ends or `limit` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // The exit status once the child has ended, or nothing after `limit`.
  std::optional<platform::ExitStatus> wait(std::chrono::milliseconds limit);
  // Everything the child wrote to standard error (after it ended).
  std::string stderr_text();

 private:
  std::optional<platform::ChildProcess> child_;
  std::optional<platform::ExitStatus> exit_;
  platform::UniqueFd stdin_;
  platform::UniqueFd stdout_;
  platform::UniqueFd stderr_;
  std::string out_buffer_;
  // How much of out_buffer_ is known to hold no newline.
  std::size_t out_scanned_ = 0;
  std::string err_text_;
  bool out_ended_ = false;
  FrameStreamCheck stream_check_;
};

// Whether process `pid` exists and has not ended (a zombie has ended).
bool process_is_running(pid_t pid);

// Waits up to `limit` until process `pid` has ended; false if it still runs.
bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit);

}  // namespace kiv::test
