// The system process runner on Windows: the child's output through two
// named pipes read with overlapped reads on two threads, a cancellation
// event, and the child's job object.
#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/process/process_spawn.hpp"
#include "platform/child_process.hpp"
#include "platform/windows/win32_support.hpp"

namespace kiv::orchestrator {
namespace detail_process_runner_windows {

namespace win32 = platform::win32;

constexpr DWORD kRunnerPipeBuffer = 64 * 1024;
constexpr DWORD kRunnerReadChunk = 8192;

// Numbers the pipes of this process.
std::atomic<unsigned long> g_runner_pipe_serial{0};

// One output stream: the read end (overlapped, kept here) and the write end
// (handed to the child). A named pipe of one instance that accepts no remote
// client; its name is taken only once (FILE_FLAG_FIRST_PIPE_INSTANCE), so
// another process that made or opened it first makes the run fail instead of
// reading the child's output.
struct OutputPipe {
  win32::Handle read;
  win32::Handle write;
};

Result<OutputPipe, std::error_code> make_output_pipe() {
  const std::wstring name = L"\\\\.\\pipe\\kiv-run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(g_runner_pipe_serial.fetch_add(1));
  OutputPipe pipe;
  pipe.read.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                     kRunnerPipeBuffer, 0, nullptr));
  if (!pipe.read.valid()) return Err(win32::last_error());
  pipe.write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write.valid()) return Err(win32::last_error());
  return pipe;
}

// One overlapped read of up to a chunk into `buffer`. Waits for it to
// finish, or, when `cancel` is signalled first, cancels it (keeping what it
// had read by then) and sets `cancelled`. Returns the bytes read; 0 when the
// pipe has ended, failed or the read was cancelled empty.
DWORD read_chunk(HANDLE pipe, HANDLE event, HANDLE cancel, char* buffer, bool& cancelled) {
  OVERLAPPED at{};
  at.hEvent = event;
  DWORD got = 0;
  if (::ReadFile(pipe, buffer, kRunnerReadChunk, &got, &at)) return got;
  if (::GetLastError() != ERROR_IO_PENDING) return 0;
  if (!cancelled) {
    const HANDLE waits[2] = {event, cancel};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      cancelled = true;
      ::CancelIoEx(pipe, &at);
    }
  } else {
    ::CancelIoEx(pipe, &at);
  }
  if (!::GetOverlappedResult(pipe, &at, &got, TRUE)) return 0;
  return got;
}

// Reads `pipe` until it ends (every writer closed it); once `cancel` is
// signalled, takes what the pipe still holds and stops. Read errors end
// reading.
void read_output_pipe(HANDLE pipe, HANDLE cancel, detail_process_runner::StreamResult& result) {
  win32::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return;
  char buffer[kRunnerReadChunk];
  bool cancelled = false;
  for (;;) {
    if (cancelled) {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return;
    }
    const DWORD got = read_chunk(pipe, event.get(), cancel, buffer, cancelled);
    // A read pending when cancelled found the pipe empty, so an empty read
    // ends reading in every case.
    if (got == 0) return;
    result.capture.append(std::string_view(buffer, got));
  }
}

}  // namespace detail_process_runner_windows

Result<ProcessOutput, ProcessError> SystemProcessRunner::run_process_with_stop_check(
    const ChildProcessOptions& options, const StopCheck& stop) {
  namespace d = detail_process_runner_windows;
  if (options.elevated) return run_elevated_installer(options);
  KIV_TRY(platform::SpawnRequest request, detail_process_runner::prepare_spawn(options));

  auto out_pipe = d::make_output_pipe();
  if (!out_pipe) return Err(ProcessError::os(out_pipe.error()));
  auto err_pipe = d::make_output_pipe();
  if (!err_pipe) return Err(ProcessError::os(err_pipe.error()));
  d::win32::Handle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancel.valid()) return Err(ProcessError::os(d::win32::last_error()));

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
  detail_process_runner::StreamReader out_reader(
      limit, [pipe = out_pipe->read.get(), stop_event = cancel.get()](auto& result) {
        d::read_output_pipe(pipe, stop_event, result);
      });
  detail_process_runner::StreamReader err_reader(
      limit, [pipe = err_pipe->read.get(), stop_event = cancel.get()](auto& result) {
        d::read_output_pipe(pipe, stop_event, result);
      });
  auto stop_readers = [&] {
    ::SetEvent(cancel.get());
    out_reader.join();
    err_reader.join();
  };

  return detail_process_runner::finish_run(child, options, stop, out_reader, err_reader, stop_readers);
}

}  // namespace kiv::orchestrator
