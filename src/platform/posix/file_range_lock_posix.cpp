#include "platform/file_range_lock.hpp"

#include <fcntl.h>

#include <cerrno>
#include <limits>

#include "platform/unique_fd.hpp"

namespace kiv::platform {
namespace {

Result<void, std::error_code> set_lock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  constexpr auto kLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kLargestOffset) return Err(std::make_error_code(std::errc::invalid_argument));
  lock.l_start = static_cast<off_t>(offset);
  // A range reaching past the largest offset is locked to the end of the
  // file however far it grows (length 0), as Windows locks it.
  lock.l_len = length > kLargestOffset - offset ? 0 : static_cast<off_t>(length);
  lock.l_pid = 0;  // required by OFD locks
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return Err(last_os_error());
  }
  return ok;
}

}  // namespace

Result<RangeLockOutcome, std::error_code> try_lock_file_range(common::NativeFileHandle fd, std::uint64_t offset,
                                                              std::uint64_t length) {
  auto locked = set_lock(fd, F_WRLCK, offset, length);
  if (locked) return RangeLockOutcome::Locked;
  const int err = locked.error().value();
  if (err == EAGAIN || err == EACCES) return RangeLockOutcome::Held;
  return Err(locked.error());
}

Result<void, std::error_code> unlock_file_range(common::NativeFileHandle fd, std::uint64_t offset,
                                                std::uint64_t length) {
  return set_lock(fd, F_UNLCK, offset, length);
}

}  // namespace kiv::platform
