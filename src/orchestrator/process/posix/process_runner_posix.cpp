// The system process runner on POSIX: pipes read by two threads, a
// cancellation pipe, and the child's process group.
#include "orchestrator/process/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "orchestrator/process/output_capture.hpp"
#include "orchestrator/process/process_spawn.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::orchestrator {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kPollInterval = 5ms;
constexpr auto kDrainLimit = 5s;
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

}  // namespace

Result<ProcessOutput, ProcessError> SystemProcessRunner::run_process_with_stop_check(
    const ChildProcessOptions& options, const StopCheck& stop) {
  if (options.elevated) return run_elevated_installer(options);
  KIV_TRY(platform::SpawnRequest request, detail_process_runner::prepare_spawn(options));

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
