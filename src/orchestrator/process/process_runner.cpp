#include "orchestrator/process/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "orchestrator/process/command_line.hpp"
#include "orchestrator/process/output_capture.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace kiv::orchestrator {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kPollInterval = 5ms;
constexpr auto kDrainLimit = 5s;
constexpr auto kMaxElevatedWait = std::chrono::nanoseconds(7200s);
constexpr std::size_t kReadChunk = 8192;

// What one reader thread leaves behind.
struct StreamResult {
  explicit StreamResult(std::size_t limit) : capture(limit) {}
  OutputCapture capture;
  bool failed = false;
};

// Reads `fd` (non-blocking) until it ends; once `cancel_fd` becomes readable,
// takes what the pipe still holds and stops. Read errors end reading.
void read_child_output(int fd, int cancel_fd, StreamResult& result) {
  char buf[kReadChunk];
  bool cancelled = false;
  for (;;) {
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        result.capture.append(std::string_view(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return;
    }
    if (cancelled) return;
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) cancelled = true;
  }
}

// A reader thread over one pipe. A thread that cannot start ends the process.
class StreamReader {
 public:
  StreamReader(platform::UniqueFd fd, int cancel_fd, std::size_t limit)
      : fd_(std::move(fd)), result_(limit) {
    try {
      thread_ = std::thread([this, cancel_fd] {
        try {
          read_child_output(fd_.get(), cancel_fd, result_);
        } catch (...) {
          result_.failed = true;
        }
        fd_.reset();
      });
    } catch (...) {
      fatal("failed to spawn thread");
    }
  }
  StreamReader(const StreamReader&) = delete;
  ~StreamReader() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const StreamResult& result() const { return result_; }

 private:
  platform::UniqueFd fd_;
  StreamResult result_;
  std::thread thread_;
};

Result<void, ProcessError> set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return Err(ProcessError::os(platform::last_os_error()));
  }
  return ok;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Result<platform::SpawnRequest, ProcessError> prepare_spawn(const ChildProcessOptions& options) {
  platform::SpawnRequest request;
  request.program = options.program.string();
  request.program_fd = options.program_fd;
  request.arguments = options.arguments;
  if (options.nsis_install_dir) {
    std::string dir = options.nsis_install_dir->string();
    if (!is_valid_nsis_install_dir(dir)) {
      return Err(ProcessError::invalid_input("invalid NSIS directory"));
    }
    request.arguments.push_back(nsis_install_dir_argument(dir));
  }
  if (holds_nul(request.program)) {
    return Err(ProcessError::invalid_input("program path contains a NUL character"));
  }
  for (const auto& a : request.arguments) {
    if (holds_nul(a)) return Err(ProcessError::invalid_input("argument contains a NUL character"));
  }
  std::vector<std::pair<std::string, std::string>> set;
  for (const auto& [name, value] : options.environment) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) || holds_nul(value)) {
      return Err(ProcessError::invalid_input("invalid environment variable " + name));
    }
    set.emplace_back(name, value);
  }
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
  request.environment = build_child_environment(inherited, options.removed_environment, set);
  request.working_dir = options.working_dir;
  return request;
}

}  // namespace

ChildProcessOptions new_child_process_options() { return ChildProcessOptions{}; }

Result<ProcessOutput, ProcessError> ProcessRunner::run_process(const ChildProcessOptions& options) {
  return run_process_with_stop_check(options, [] { return false; });
}

SteadyClock::time_point saturating_deadline(SteadyClock::time_point now, std::chrono::nanoseconds limit) {
  if (limit <= std::chrono::nanoseconds::zero()) return now;
  auto room = SteadyClock::time_point::max() - now;
  auto step = std::chrono::duration_cast<SteadyClock::duration>(limit);
  if (step >= room) return SteadyClock::time_point::max();
  return now + step;
}

bool is_allowed_elevated_installer(const ChildProcessOptions& options) {
  if (options.arguments.size() != 1 || options.arguments[0] != "/S") return false;
  if (options.run_time_limit <= std::chrono::nanoseconds::zero() ||
      options.run_time_limit > kMaxElevatedWait) {
    return false;
  }
  if (!options.program.is_absolute() || has_quote_or_control(options.program.string())) {
    return false;
  }
  if (options.nsis_install_dir && (!options.nsis_install_dir->is_absolute() ||
                                   has_quote_or_control(options.nsis_install_dir->string()))) {
    return false;
  }
  return true;
}

SystemProcessRunner::SystemProcessRunner(std::shared_ptr<platform::ElevatedLauncher> elevated,
                                         platform::ProcessJob& job)
    : elevated_(std::move(elevated)), job_(job) {}

Result<ProcessOutput, ProcessError> SystemProcessRunner::run_elevated_installer(
    const ChildProcessOptions& options) {
  if (!is_allowed_elevated_installer(options)) {
    return Err(ProcessError::other("unsupported elevated installer command"));
  }
  platform::ElevatedLaunchRequest request;
  request.program = options.program;
  request.parameters = "/S";
  if (options.nsis_install_dir) {
    request.parameters += " " + nsis_install_dir_argument(options.nsis_install_dir->string());
  }
  request.program_fd = options.program_fd;
  request.wait_milliseconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(options.run_time_limit).count());
  auto launched = elevated_->launch(request);
  if (!launched) {
    const auto& e = launched.error();
    switch (e.kind) {
      case platform::ElevatedLaunchError::Kind::Os:
        return Err(ProcessError::os(e.error));
      case platform::ElevatedLaunchError::Kind::MissingProcess:
        return Err(ProcessError::other("missing installer process"));
      case platform::ElevatedLaunchError::Kind::Unsupported:
        break;
    }
    return Err(ProcessError::other("elevated installer launch is not supported on this system"));
  }
  ProcessOutput out;
  out.exit_code = launched->exit_code;
  out.time_limit_reached = launched->timed_out;
  return out;
}

Result<ProcessOutput, ProcessError> SystemProcessRunner::run_process_with_stop_check(
    const ChildProcessOptions& options, const StopCheck& stop) {
  if (options.elevated) return run_elevated_installer(options);
  KIV_TRY(platform::SpawnRequest request, prepare_spawn(options));

  auto out_pipe = platform::make_pipe();
  if (!out_pipe) return Err(ProcessError::os(out_pipe.error()));
  auto err_pipe = platform::make_pipe();
  if (!err_pipe) return Err(ProcessError::os(err_pipe.error()));
  auto cancel_pipe = platform::make_pipe();
  if (!cancel_pipe) return Err(ProcessError::os(cancel_pipe.error()));
  KIV_TRY_VOID(set_nonblocking(out_pipe->read.get()));
  KIV_TRY_VOID(set_nonblocking(err_pipe->read.get()));

  request.stdout_fd = out_pipe->write.get();
  request.stderr_fd = err_pipe->write.get();
  auto spawned = platform::spawn_child(request, job_);
  if (!spawned) {
    if (options.nsis_install_dir && platform::start_requires_elevation(spawned.error())) {
      return run_elevated_installer(options);
    }
    return Err(ProcessError::os(spawned.error()));
  }
  platform::ChildProcess child = std::move(spawned).value();
  if (options.memory_limit_bytes) {
    const rlimit limit_as{static_cast<rlim_t>(*options.memory_limit_bytes),
                          static_cast<rlim_t>(*options.memory_limit_bytes)};
    if (::prlimit(child.pid(), RLIMIT_AS, &limit_as, nullptr) != 0) {
      const std::error_code error(errno, std::generic_category());
      child.kill_group();
      (void)child.wait();
      return Err(ProcessError::os(error));
    }
  }
  // Only the child holds the write ends now, so the readers see the end of
  // each stream when the child (and whatever inherited them) is gone.
  out_pipe->write.reset();
  err_pipe->write.reset();

  std::size_t limit = options.output_limit_bytes;
  StreamReader out_reader(std::move(out_pipe->read), cancel_pipe->read.get(), limit);
  StreamReader err_reader(std::move(err_pipe->read), cancel_pipe->read.get(), limit);
  auto stop_readers = [&] {
    (void)platform::write_all(cancel_pipe->write.get(), "x");
    out_reader.join();
    err_reader.join();
  };

  ProcessOutput output;
  const auto deadline = saturating_deadline(SteadyClock::now(), options.run_time_limit);
  for (;;) {
    auto status = child.try_wait();
    if (!status) {
      child.kill_group();
      stop_readers();
      return Err(ProcessError::os(status.error()));
    }
    if (*status) {
      if ((*status)->exit_code) output.exit_code = *(*status)->exit_code;
      break;
    }
    bool stop_now = stop();
    if (stop_now || SteadyClock::now() >= deadline) {
      child.kill_group();
      (void)child.wait();
      (stop_now ? output.stopped_on_request : output.time_limit_reached) = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // End whatever the child left running in its group, then wait for the
  // group to empty.
  child.kill_group();
  const auto drain_until = SteadyClock::now() + kDrainLimit;
  for (;;) {
    auto running = child.running_in_group();
    if (!running) break;
    if (*running == 0) {
      output.job_drained = true;
      break;
    }
    if (SteadyClock::now() >= drain_until) break;
    std::this_thread::sleep_for(kPollInterval);
  }

  // Every writer in the group is gone; a process that left the group may
  // still hold a pipe open, so the readers take what is buffered and stop.
  stop_readers();
  if (out_reader.result().failed) return Err(ProcessError::other("stdout reader panicked"));
  if (err_reader.result().failed) return Err(ProcessError::other("stderr reader panicked"));
  output.stdout_text = out_reader.result().capture.text();
  output.stderr_text = err_reader.result().capture.text();
  output.output_truncated =
      out_reader.result().capture.truncated() || err_reader.result().capture.truncated();
  return output;
}

}  // namespace kiv::orchestrator
