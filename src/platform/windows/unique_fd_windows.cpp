// C runtime descriptors on Windows: the same operations through the C
// runtime's descriptor table (io.h).
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace kiv::platform {

std::error_code last_os_error() noexcept { return {errno, std::generic_category()}; }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

Result<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::_pipe(fds, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) return Err(last_os_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<void, std::error_code> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const unsigned piece = data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
    const int n = ::_write(fd, data.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok;
}

bool descriptor_is_open(int fd) noexcept { return fd >= 0 && ::_get_osfhandle(fd) != -1; }

}  // namespace kiv::platform
