// A small HTTP server on 127.0.0.1 for tests of HTTP clients (plain http,
// which only a client made for tests accepts), and the bare TCP listener it
// is made of. Both builds: BSD sockets on Linux, Winsock on Windows.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test_support {

namespace loopback_detail {
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void close_socket(Socket s) { ::closesocket(s); }
inline int poll_sockets(WSAPOLLFD* p, ULONG n, int ms) { return ::WSAPoll(p, n, ms); }
using PollEntry = WSAPOLLFD;
constexpr int kSendFlags = 0;
// Winsock is started once per use; WSAStartup counts its callers.
struct WinsockUse {
  WinsockUse() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUse() { ::WSACleanup(); }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
};
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void close_socket(Socket s) { ::close(s); }
inline int poll_sockets(pollfd* p, nfds_t n, int ms) { return ::poll(p, n, ms); }
using PollEntry = pollfd;
constexpr int kSendFlags = MSG_NOSIGNAL;
struct WinsockUse {};
#endif

inline bool wait_readable(Socket s, std::chrono::milliseconds limit) {
  PollEntry p{};
  p.fd = s;
  p.events = POLLIN;
  return poll_sockets(&p, 1, static_cast<int>(limit.count())) > 0;
}
}  // namespace loopback_detail

// A TCP listener on 127.0.0.1 with a port of the system's choosing; it
// accepts nothing by itself (connections wait in its backlog).
class TcpListener {
 public:
  TcpListener() {
#ifdef _WIN32
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Children started by the code under test must not hold the port open.
    if (socket_ != loopback_detail::kNoSocket) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(socket_), HANDLE_FLAG_INHERIT, 0);
    }
#else
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (socket_ == loopback_detail::kNoSocket || ::bind(socket_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(a.sin_port);
  }
  ~TcpListener() { close(); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  void close() {
    if (socket_ != loopback_detail::kNoSocket) loopback_detail::close_socket(socket_);
    socket_ = loopback_detail::kNoSocket;
  }
  int port() const { return port_; }
  std::string endpoint(const char* host = "127.0.0.1") const { return std::string(host) + ":" + std::to_string(port_); }
  loopback_detail::Socket socket() const { return socket_; }

 private:
  [[maybe_unused]] loopback_detail::WinsockUse winsock_;
  loopback_detail::Socket socket_ = loopback_detail::kNoSocket;
  int port_ = 0;
};

// Answers one connection per canned response, in order. A response text
// of "" makes the server read the request and then say nothing until the
// client gives up. Every wait is bounded, so a broken client cannot hang
// the test.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<std::string> responses)
      : LoopbackServer([&](int) { return responses; }) {}
  // The responses may name the server's own URL: they are made once its port is known.
  explicit LoopbackServer(const std::function<std::vector<std::string>(int port)>& make) {
    responses_ = make(listener_.port());
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    using loopback_detail::wait_readable;
    for (const std::string& response : responses_) {
      loopback_detail::Socket fd = loopback_detail::kNoSocket;
      for (int i = 0; i < 100 && !stop_ && fd == loopback_detail::kNoSocket; ++i) {
        if (wait_readable(listener_.socket(), std::chrono::milliseconds(100))) {
          fd = ::accept(listener_.socket(), nullptr, nullptr);
        }
      }
      if (fd == loopback_detail::kNoSocket) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
             wait_readable(fd, std::chrono::seconds(5))) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (response.empty()) {
        // Silent until the client closes, at most a few seconds.
        while (!stop_ && wait_readable(fd, std::chrono::seconds(5)) && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
      } else {
        std::string_view rest = response;
        while (!rest.empty()) {
          const auto n = ::send(fd, rest.data(), static_cast<int>(rest.size()), loopback_detail::kSendFlags);
          if (n <= 0) break;  // the client stopped reading
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      loopback_detail::close_socket(fd);
    }
  }

  TcpListener listener_;
  std::vector<std::string> responses_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};


// One whole HTTP/1.1 response with a body of `body` and "Connection: close".
inline std::string http_response(const std::string& status, const std::string& body,
                                 const std::string& extra_headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

}  // namespace kiv::test_support
