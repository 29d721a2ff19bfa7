// Reads newline-terminated lines from a descriptor (a pipe the provider
// writes to) with a time limit.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace kiv::test {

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
