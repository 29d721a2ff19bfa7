// A POSIX pipe for tests: both ends owned, closed on destruction or on
// request. Tests that feed the provider's input or read its output use it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace kiv::test {

class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }

  int read_fd() const { return read_fd_; }
  int write_fd() const { return write_fd_; }
  // Hands an end over to code that will close it.
  int release_read() { return std::exchange(read_fd_, -1); }
  int release_write() { return std::exchange(write_fd_, -1); }
  void close_read() {
    if (read_fd_ >= 0) ::close(std::exchange(read_fd_, -1));
  }
  void close_write() {
    if (write_fd_ >= 0) ::close(std::exchange(write_fd_, -1));
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Writes all of `bytes` to `fd`; false when a write fails.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads from `fd` until a newline (returned with the line), end of input, or
// `timeout` without data. `carry` keeps bytes read past the line.
enum class LineStatus { Line, End, Timeout };
inline LineStatus read_line(int fd, std::string& carry, std::string& line,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto nl = carry.find('\n'); nl != std::string::npos) {
      line = carry.substr(0, nl + 1);
      carry.erase(0, nl + 1);
      return LineStatus::Line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return LineStatus::Timeout;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return LineStatus::Timeout;
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (carry.empty()) return LineStatus::End;
      line = std::exchange(carry, {});
      return LineStatus::Line;
    }
    carry.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace kiv::test
