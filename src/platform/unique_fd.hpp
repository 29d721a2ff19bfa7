// Owned file descriptors (on Windows: C runtime descriptors), pipes and
// whole-buffer writes.
#pragma once

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/result.hpp"

namespace kiv::platform {

// Owns one file descriptor and closes it on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Both ends of a pipe, created close-on-exec.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
Result<Pipe, std::error_code> make_pipe();

// Writes all of `data`, repeating short and interrupted writes.
Result<void, std::error_code> write_all(int fd, std::string_view data);

// Whether `fd` names an open descriptor of this process.
bool descriptor_is_open(int fd) noexcept;

// The error of the last failed C library call (errno). On Windows errno
// values are not the system's error numbers, so they keep the generic
// category there.
std::error_code last_os_error() noexcept;

}  // namespace kiv::platform
