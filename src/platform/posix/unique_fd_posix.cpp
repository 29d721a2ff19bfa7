#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::platform {

std::error_code last_os_error() noexcept { return {errno, std::system_category()}; }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err(last_os_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<void, std::error_code> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok;
}

bool descriptor_is_open(int fd) noexcept { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

}  // namespace kiv::platform
