// The system process runner on POSIX: pipes read by two threads, a
// cancellation pipe, and the child's process group.
#include "orchestrator/process/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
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

constexpr std::size_t kReadChunk = 8192;

// Reads `fd` (non-blocking) until it ends; once `cancel_fd` becomes readable,
// takes what the pipe still holds and stops. Read errors end reading.
void read_child_output(int fd, int cancel_fd, detail_process_runner::StreamResult& result) {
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
  KIV_TRY_VOID(detail_process_runner::limit_child_memory(child, options));
  // Only the child holds the write ends now, so the readers see the end of
  // each stream when the child (and whatever inherited them) is gone.
  out_pipe->write.reset();
  err_pipe->write.reset();

  // The pipes' read ends stay open until the readers are joined.
  const std::size_t limit = options.output_limit_bytes;
  const int cancel_fd = cancel_pipe->read.get();
  detail_process_runner::StreamReader out_reader(
      limit, [fd = out_pipe->read.get(), cancel_fd](auto& result) { read_child_output(fd, cancel_fd, result); });
  detail_process_runner::StreamReader err_reader(
      limit, [fd = err_pipe->read.get(), cancel_fd](auto& result) { read_child_output(fd, cancel_fd, result); });
  auto stop_readers = [&] {
    (void)platform::write_all(cancel_pipe->write.get(), "x");
    out_reader.join();
    err_reader.join();
  };

  return detail_process_runner::finish_run(child, options, stop, out_reader, err_reader, stop_readers);
}

}  // namespace kiv::orchestrator
