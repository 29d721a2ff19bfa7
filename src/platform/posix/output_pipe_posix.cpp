// Output pipes on POSIX: a pipe with a non-blocking read end, read between
// poll() calls; the cancel signal is a pipe of its own that becomes readable
// when raised.
#include "platform/output_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/unique_fd.hpp"

namespace kiv::platform {

struct CancelSignal::State {
  Pipe pipe;
};

CancelSignal::CancelSignal(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
CancelSignal::CancelSignal(CancelSignal&&) noexcept = default;
CancelSignal& CancelSignal::operator=(CancelSignal&&) noexcept = default;
CancelSignal::~CancelSignal() = default;

Result<CancelSignal, std::error_code> CancelSignal::create() {
  KIV_TRY(Pipe pipe, make_pipe());
  return CancelSignal(std::make_unique<State>(State{std::move(pipe)}));
}

void CancelSignal::raise() noexcept { (void)write_all(state_->pipe.write.get(), "x"); }

Result<OutputPipe, std::error_code> OutputPipe::create() {
  KIV_TRY(Pipe pipe, make_pipe());
  const int flags = ::fcntl(pipe.read.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe.read.get(), F_SETFL, flags | O_NONBLOCK) < 0) return Err(last_os_error());
  return OutputPipe(common::File(pipe.read.release()), common::File(pipe.write.release()));
}

void OutputPipe::read_until_end(const CancelSignal& cancel, const std::function<void(std::string_view)>& sink) const {
  constexpr std::size_t kReadChunk = 8192;
  const int fd = read_.native_handle();
  const int cancel_fd = cancel.state_->pipe.read.get();
  char buf[kReadChunk];
  bool cancelled = false;
  for (;;) {
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        sink(std::string_view(buf, static_cast<std::size_t>(n)));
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

}  // namespace kiv::platform
