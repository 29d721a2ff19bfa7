// The store lock on Windows: LockFileEx over the whole lock file.
#include "platform/store_lock.hpp"

#include <windows.h>

#include <limits>

#include "common/file_io.hpp"

namespace kiv::platform {
namespace detail_store_lock_windows {

class FileLockHandle final : public StoreLockHandle {
 public:
  explicit FileLockHandle(common::File file) : file_(std::move(file)) {}

 private:
  common::File file_;  // closing the handle releases the lock
};

}  // namespace detail_store_lock_windows

Result<std::unique_ptr<StoreLockHandle>, StoreLockError> FileStoreLocker::try_lock(
    const std::filesystem::path& lock_file) {
  // Read, write and delete sharing stay allowed (the layer's opens share all
  // three); nothing is ever written into the file.
  auto opened = common::File::open(lock_file, {.access = common::FileAccess::ReadWrite,
                                               .creation = common::FileCreation::OpenOrCreate});
  if (!opened) return Err(StoreLockError{StoreLockError::Kind::Io, opened.error()});
  common::File file = std::move(opened).value();
  // Offset 0, length the largest 64-bit value, failing at once.
  OVERLAPPED at{};
  constexpr DWORD kAll = std::numeric_limits<DWORD>::max();
  if (!::LockFileEx(file.native_handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kAll, kAll, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return Err(StoreLockError{StoreLockError::Kind::AlreadyLocked, {}});
    return Err(StoreLockError{StoreLockError::Kind::Io, std::error_code(static_cast<int>(error), std::system_category())});
  }
  return std::unique_ptr<StoreLockHandle>(std::make_unique<detail_store_lock_windows::FileLockHandle>(std::move(file)));
}

}  // namespace kiv::platform
