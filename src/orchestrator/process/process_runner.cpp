#include "orchestrator/process/process_runner.hpp"

#include <thread>
#include <utility>

#include "common/environment.hpp"
#include "common/path_text.hpp"
#include "orchestrator/process/command_line.hpp"
#include "orchestrator/process/process_spawn.hpp"

namespace kiv::orchestrator {
namespace {

constexpr auto kMaxElevatedWait = std::chrono::nanoseconds(std::chrono::seconds(7200));
constexpr auto kRunnerPollInterval = std::chrono::milliseconds(5);
constexpr auto kRunnerDrainLimit = std::chrono::seconds(5);

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

namespace detail_process_runner {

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

StreamReader::StreamReader(std::size_t limit, std::function<void(StreamResult&)> read) : result_(limit) {
  try {
    thread_ = std::thread([this, read = std::move(read)] {
      try {
        read(result_);
      } catch (...) {
        result_.failed = true;
      }
    });
  } catch (...) {
    fatal("failed to spawn thread");
  }
}

void StreamReader::join() {
  if (thread_.joinable()) thread_.join();
}

Result<void, ProcessError> take_output(const StreamReader& out, const StreamReader& err, ProcessOutput& output) {
  if (out.result().failed) return Err(ProcessError::other("stdout reader panicked"));
  if (err.result().failed) return Err(ProcessError::other("stderr reader panicked"));
  output.stdout_text = out.result().capture.text();
  output.stderr_text = err.result().capture.text();
  output.output_truncated = out.result().capture.truncated() || err.result().capture.truncated();
  return ok;
}

Result<void, ProcessError> limit_child_memory(platform::ChildProcess& child, const ChildProcessOptions& options) {
  if (!options.memory_limit_bytes) return ok;
  if (auto limited = child.limit_memory(*options.memory_limit_bytes); !limited) {
    child.kill_group();
    (void)child.wait();
    return Err(ProcessError::os(limited.error()));
  }
  return ok;
}

Result<ProcessOutput, ProcessError> finish_run(platform::ChildProcess& child, const ChildProcessOptions& options,
                                               const StopCheck& stop, const StreamReader& out,
                                               const StreamReader& err, const std::function<void()>& stop_readers) {
  ProcessOutput output;
  if (auto watched = watch_child(child, options.run_time_limit, stop, output); !watched) {
    child.kill_group();
    stop_readers();
    return Err(ProcessError::os(watched.error()));
  }
  // Every process of the child's group is gone; a process that left it may
  // still hold a pipe open, so the readers take what is buffered and stop.
  stop_readers();
  KIV_TRY_VOID(take_output(out, err, output));
  return output;
}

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

}  // namespace kiv::orchestrator
