// A small HTTP server on 127.0.0.1 for tests of HTTP clients (plain http,
// which only a client made for tests accepts).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test_support {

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
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    responses_ = make(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static bool wait_readable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  void serve() {
    for (const std::string& response : responses_) {
      int fd = -1;
      for (int i = 0; i < 100 && !stop_ && fd < 0; ++i) {
        if (wait_readable(listen_fd_, std::chrono::milliseconds(100))) fd = ::accept(listen_fd_, nullptr, nullptr);
      }
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
             wait_readable(fd, std::chrono::seconds(5))) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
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
          ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) break;  // the client stopped reading
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      ::close(fd);
    }
  }

  std::vector<std::string> responses_;
  int listen_fd_ = -1;
  int port_ = 0;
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
