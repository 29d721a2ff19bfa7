#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sockets.hpp"

namespace kiv::platform {

bool start_sockets() noexcept { return true; }

NativeSocket open_socket(int family, int type, int protocol) noexcept {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

NativeSocket invalid_socket() noexcept { return -1; }

void close_socket(NativeSocket socket) noexcept { ::close(socket); }

bool connects_within(const sockaddr* address, std::size_t length, std::chrono::milliseconds limit) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, address, static_cast<socklen_t>(length)) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        int error = 0;
        socklen_t error_length = sizeof error;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace kiv::platform
