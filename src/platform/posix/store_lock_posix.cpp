// The store lock on POSIX systems: flock() on the lock file.
#include "platform/store_lock.hpp"

#include <sys/file.h>

#include <cerrno>

#include "common/file_io.hpp"

namespace kiv::platform {
namespace detail_store_lock_posix {

class FileLockHandle final : public StoreLockHandle {
 public:
  explicit FileLockHandle(common::File file) : file_(std::move(file)) {}

 private:
  common::File file_;  // closing the descriptor releases the lock
};

}  // namespace detail_store_lock_posix

Result<std::unique_ptr<StoreLockHandle>, StoreLockError> FileStoreLocker::try_lock(
    const std::filesystem::path& lock_file) {
  auto opened = common::File::open(lock_file, {.access = common::FileAccess::ReadWrite,
                                               .creation = common::FileCreation::OpenOrCreate});
  if (!opened) return Err(StoreLockError{StoreLockError::Kind::Io, opened.error()});
  common::File file = std::move(opened).value();
  for (;;) {
    if (::flock(file.native_handle(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Err(StoreLockError{StoreLockError::Kind::AlreadyLocked, {}});
    return Err(StoreLockError{StoreLockError::Kind::Io, std::error_code(errno, std::system_category())});
  }
  return std::unique_ptr<StoreLockHandle>(std::make_unique<detail_store_lock_posix::FileLockHandle>(std::move(file)));
}

}  // namespace kiv::platform
