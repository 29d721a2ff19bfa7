// Reads newline-terminated lines from a descriptor (a pipe the provider
// writes to) with a time limit.
#pragma once

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <thread>
#else
#include <poll.h>
#include <unistd.h>
#endif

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
    char buf[65536];
#ifdef _WIN32
    // A Windows pipe cannot be polled: it is looked into until it holds
    // data or every writer has closed it (the look fails then).
    DWORD available = 0;
    const auto pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const bool open = ::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) != 0;
    if (open && available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const int n = open ? ::_read(fd, buf, static_cast<unsigned>(std::min<DWORD>(available, sizeof buf))) : 0;
#else
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return LineStatus::Timeout;
    const ssize_t n = ::read(fd, buf, sizeof buf);
#endif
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
