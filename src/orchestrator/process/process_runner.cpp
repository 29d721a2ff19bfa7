#include "orchestrator/process/process_runner.hpp"

#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

#include "common/environment.hpp"
#include "common/path_text.hpp"
#include "orchestrator/process/command_line.hpp"
#include "orchestrator/process/output_capture.hpp"
#include "platform/child_process.hpp"
#include "platform/output_pipe.hpp"

namespace kiv::orchestrator {
namespace {

constexpr auto kMaxElevatedWait = std::chrono::nanoseconds(std::chrono::seconds(7200));
constexpr auto kRunnerPollInterval = std::chrono::milliseconds(5);
constexpr auto kRunnerDrainLimit = std::chrono::seconds(5);

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

namespace detail_process_runner {

// The request that starts `options`: the program and arguments as UTF-8
// (the NSIS folder argument appended), this process's environment with the
// options' removals and settings, and the working folder. Refuses NUL
// characters and invalid variable names.
Result<platform::SpawnRequest, ProcessError> prepare_spawn(const ChildProcessOptions& options) {
  platform::SpawnRequest request;
  request.program = common::path_to_utf8(options.program);
  request.program_fd = options.program_fd;
  request.arguments = options.arguments;
  if (options.nsis_install_dir) {
    std::string dir = common::path_to_utf8(*options.nsis_install_dir);
    if (!is_valid_nsis_install_dir(dir)) {
      return Err(ProcessError::invalid_input("invalid NSIS directory"));
    }
    request.arguments.push_back(nsis_install_dir_argument(dir));
    request.last_argument_verbatim = true;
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
  request.environment = build_child_environment(common::environment_entries(), options.removed_environment, set);
  request.working_dir = options.working_dir;
  return request;
}

// What one reader thread leaves behind.
struct StreamResult {
  explicit StreamResult(std::size_t limit) : capture(limit) {}
  OutputCapture capture;
  bool failed = false;
};

// A thread that reads one output pipe into its capture until the pipe ends
// or `cancel` is raised. An exception out of the reading marks the result
// failed. A thread that cannot start ends the process.
class StreamReader {
 public:
  StreamReader(std::size_t limit, const platform::OutputPipe& pipe, const platform::CancelSignal& cancel)
      : result_(limit) {
    try {
      thread_ = std::thread([this, &pipe, &cancel] {
        try {
          pipe.read_until_end(cancel, [this](std::string_view bytes) { result_.capture.append(bytes); });
        } catch (...) {
          result_.failed = true;
        }
      });
    } catch (...) {
      fatal("failed to spawn thread");
    }
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const StreamResult& result() const { return result_; }

 private:
  StreamResult result_;
  std::thread thread_;
};

// Fills the two output texts and `output_truncated` from two joined readers;
// a reader that failed fails the run ("stdout reader panicked", then
// "stderr reader panicked").
Result<void, ProcessError> take_output(const StreamReader& out, const StreamReader& err, ProcessOutput& output) {
  if (out.result().failed) return Err(ProcessError::other("stdout reader panicked"));
  if (err.result().failed) return Err(ProcessError::other("stderr reader panicked"));
  output.stdout_text = out.result().capture.text();
  output.stderr_text = err.result().capture.text();
  output.output_truncated = out.result().capture.truncated() || err.result().capture.truncated();
  return ok;
}

// Applies the options' memory limit to a started child; a failure ends the
// child and is returned.
Result<void, ProcessError> limit_child_memory(platform::ChildProcess& child, const ChildProcessOptions& options) {
  if (!options.memory_limit_bytes) return ok;
  if (auto limited = child.limit_memory(*options.memory_limit_bytes); !limited) {
    child.kill_group();
    (void)child.wait();
    return Err(ProcessError::os(limited.error()));
  }
  return ok;
}

// Watches a started child until it ends, its time limit passes or `stop`
// asks to stop (polling every 5 ms), then ends its group and waits up to 5 s
// for the group to empty. Fills the exit code (only when the child ended by
// itself) and the three flags of `output`. A failure to ask whether the
// child ended is returned at once; the group is then left to the caller.
Result<void, std::error_code> watch_child(platform::ChildProcess& child, std::chrono::nanoseconds run_time_limit,
                                          const StopCheck& stop, ProcessOutput& output) {
  using SteadyClock = std::chrono::steady_clock;
  const auto deadline = saturating_deadline(SteadyClock::now(), run_time_limit);
  for (;;) {
    auto status = child.try_wait();
    if (!status) return Err(status.error());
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
    std::this_thread::sleep_for(kRunnerPollInterval);
  }

  // End whatever the child left running in its group, then wait for the
  // group to empty.
  child.kill_group();
  const auto drain_until = SteadyClock::now() + kRunnerDrainLimit;
  for (;;) {
    auto running = child.running_in_group();
    if (!running) break;
    if (*running == 0) {
      output.job_drained = true;
      break;
    }
    if (SteadyClock::now() >= drain_until) break;
    std::this_thread::sleep_for(kRunnerPollInterval);
  }
  return ok;
}

}  // namespace detail_process_runner

ChildProcessOptions new_child_process_options() { return ChildProcessOptions{}; }

Result<ProcessOutput, ProcessError> ProcessRunner::run_process(const ChildProcessOptions& options) {
  return run_process_with_stop_check(options, [] { return false; });
}

std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::chrono::nanoseconds limit) {
  using SteadyClock = std::chrono::steady_clock;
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
  if (!options.program.is_absolute() || has_quote_or_control(common::path_to_utf8(options.program))) {
    return false;
  }
  if (options.nsis_install_dir && (!options.nsis_install_dir->is_absolute() ||
                                   has_quote_or_control(common::path_to_utf8(*options.nsis_install_dir)))) {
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
    request.parameters += " " + nsis_install_dir_argument(common::path_to_utf8(*options.nsis_install_dir));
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
  namespace d = detail_process_runner;
  if (options.elevated) return run_elevated_installer(options);
  KIV_TRY(platform::SpawnRequest request, d::prepare_spawn(options));

  auto out_pipe = platform::OutputPipe::create();
  if (!out_pipe) return Err(ProcessError::os(out_pipe.error()));
  auto err_pipe = platform::OutputPipe::create();
  if (!err_pipe) return Err(ProcessError::os(err_pipe.error()));
  auto cancel = platform::CancelSignal::create();
  if (!cancel) return Err(ProcessError::os(cancel.error()));

  request.stdout_fd = out_pipe->write_end();
  request.stderr_fd = err_pipe->write_end();
  auto spawned = platform::spawn_child(request, job_);
  if (!spawned) {
    // An installer that needs administrator rights is started again through
    // the elevated launch.
    if (options.nsis_install_dir && platform::start_requires_elevation(spawned.error())) {
      return run_elevated_installer(options);
    }
    return Err(ProcessError::os(spawned.error()));
  }
  platform::ChildProcess child = std::move(spawned).value();
  KIV_TRY_VOID(d::limit_child_memory(child, options));
  // Only the child holds the write ends now, so the readers see the end of
  // each stream when the child (and whatever inherited them) is gone.
  out_pipe->close_write_end();
  err_pipe->close_write_end();

  // The pipes' read ends stay open until the readers are joined.
  d::StreamReader out_reader(options.output_limit_bytes, *out_pipe, *cancel);
  d::StreamReader err_reader(options.output_limit_bytes, *err_pipe, *cancel);
  const auto stop_readers = [&] {
    cancel->raise();
    out_reader.join();
    err_reader.join();
  };

  ProcessOutput output;
  if (auto watched = d::watch_child(child, options.run_time_limit, stop, output); !watched) {
    child.kill_group();
    stop_readers();
    return Err(ProcessError::os(watched.error()));
  }
  // Every process of the child's group is gone; a process that left it may
  // still hold a pipe open, so the readers take what is buffered and stop.
  stop_readers();
  KIV_TRY_VOID(d::take_output(out_reader, err_reader, output));
  return output;
}

}  // namespace kiv::orchestrator
