// Sockets on every system: the system's socket headers (Winsock 2 on
// Windows) and the few calls whose forms differ between systems.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>

namespace kiv::platform {

#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif

// Starts the socket library once for the process (Winsock 2.2 on Windows,
// nothing to do on POSIX); false when sockets cannot be used. Name lookups
// and sockets of this system call it first.
bool start_sockets() noexcept;

// A new socket that child processes do not inherit; `invalid_socket()` on
// failure.
NativeSocket open_socket(int family, int type, int protocol) noexcept;
NativeSocket invalid_socket() noexcept;
void close_socket(NativeSocket socket) noexcept;

// Whether a stream connection to `address` is made within `limit`; the
// socket is closed again either way.
bool connects_within(const sockaddr* address, std::size_t length, std::chrono::milliseconds limit);

}  // namespace kiv::platform
