#include "platform/sockets.hpp"

namespace kiv::platform {

bool start_sockets() noexcept {
  // Started once and never cleaned up: sockets are used until the process ends.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

NativeSocket open_socket(int family, int type, int protocol) noexcept {
  if (!start_sockets()) return INVALID_SOCKET;
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

NativeSocket invalid_socket() noexcept { return INVALID_SOCKET; }

void close_socket(NativeSocket socket) noexcept { ::closesocket(socket); }

bool connects_within(const sockaddr* address, std::size_t length, std::chrono::milliseconds limit) {
  const SOCKET socket = open_socket(address->sa_family, SOCK_STREAM, 0);
  if (socket == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  bool ok = false;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) == 0) {
    if (::connect(socket, address, static_cast<int>(length)) == 0) {
      ok = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      WSAPOLLFD p{};
      p.fd = socket;
      p.events = POLLWRNORM;
      const auto millis = limit.count() < 0 ? 0 : limit.count();
      if (::WSAPoll(&p, 1, static_cast<INT>(millis)) > 0 && (p.revents & POLLWRNORM) != 0) {
        int error = 0;
        int error_length = sizeof error;
        ok = ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &error_length) == 0 &&
             error == 0;
      }
    }
  }
  ::closesocket(socket);
  return ok;
}

}  // namespace kiv::platform
