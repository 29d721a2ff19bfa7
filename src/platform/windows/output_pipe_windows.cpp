// Output pipes on Windows: named pipes of one instance read with overlapped
// reads; the cancel signal is a manual-reset event.
#include "platform/output_pipe.hpp"

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/windows/win32_support.hpp"

namespace kiv::platform {
namespace detail_output_pipe_windows {

constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr DWORD kReadChunk = 8192;

// Numbers the pipes of this process.
std::atomic<unsigned long> g_pipe_serial{0};

// One overlapped read of up to a chunk into `buffer`. Waits for it to
// finish, or, when `cancel` is signalled first, cancels it (keeping what it
// had read by then) and sets `cancelled`. Returns the bytes read; 0 when the
// pipe has ended, failed or the read was cancelled empty.
DWORD read_chunk(HANDLE pipe, HANDLE event, HANDLE cancel, char* buffer, bool& cancelled) {
  OVERLAPPED at{};
  at.hEvent = event;
  DWORD got = 0;
  if (::ReadFile(pipe, buffer, kReadChunk, &got, &at)) return got;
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

}  // namespace detail_output_pipe_windows

namespace d_opw = detail_output_pipe_windows;

struct CancelSignal::State {
  win32::Handle event;
};

CancelSignal::CancelSignal(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
CancelSignal::CancelSignal(CancelSignal&&) noexcept = default;
CancelSignal& CancelSignal::operator=(CancelSignal&&) noexcept = default;
CancelSignal::~CancelSignal() = default;

Result<CancelSignal, std::error_code> CancelSignal::create() {
  win32::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return Err(win32::last_error());
  return CancelSignal(std::make_unique<State>(State{std::move(event)}));
}

void CancelSignal::raise() noexcept { ::SetEvent(state_->event.get()); }

Result<OutputPipe, std::error_code> OutputPipe::create() {
  const std::wstring name = L"\\\\.\\pipe\\kiv-run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(d_opw::g_pipe_serial.fetch_add(1));
  common::File read(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, d_opw::kPipeBuffer, 0,
      nullptr));
  if (!read.valid()) return Err(win32::last_error());
  common::File write(
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write.valid()) return Err(win32::last_error());
  return OutputPipe(std::move(read), std::move(write));
}

void OutputPipe::read_until_end(const CancelSignal& cancel, const std::function<void(std::string_view)>& sink) const {
  const HANDLE pipe = read_.native_handle();
  win32::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return;
  char buffer[d_opw::kReadChunk];
  bool cancelled = false;
  for (;;) {
    if (cancelled) {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return;
    }
    const DWORD got = d_opw::read_chunk(pipe, event.get(), cancel.state_->event.get(), buffer, cancelled);
    // A read pending when cancelled found the pipe empty, so an empty read
    // ends reading in every case.
    if (got == 0) return;
    sink(std::string_view(buffer, got));
  }
}

}  // namespace kiv::platform
