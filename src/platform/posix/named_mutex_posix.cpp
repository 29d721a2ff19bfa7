// The session lock on POSIX: an flock() of a lock file.
#include "platform/named_mutex.hpp"

#include "common/fs_safe.hpp"
#include "platform/store_lock.hpp"

namespace kiv::platform {
namespace {

class StoreLockMutexHold final : public NamedMutexHold {
 public:
  explicit StoreLockMutexHold(std::unique_ptr<StoreLockHandle> handle) : handle_(std::move(handle)) {}

 private:
  std::unique_ptr<StoreLockHandle> handle_;
};

}  // namespace

NamedMutexAttempt try_acquire_named_mutex(std::string_view, const std::filesystem::path& stand_in_file) {
  if (stand_in_file.empty() || !stand_in_file.is_absolute() ||
      !common::create_private_directories(stand_in_file.parent_path())) {
    return {NamedMutexOutcome::Unavailable, nullptr};
  }
  FileStoreLocker locker;
  auto handle = locker.try_lock(stand_in_file);
  if (!handle) {
    const bool held = handle.error().kind == StoreLockError::Kind::AlreadyLocked;
    return {held ? NamedMutexOutcome::Busy : NamedMutexOutcome::Unavailable, nullptr};
  }
  return {NamedMutexOutcome::Acquired, std::make_unique<StoreLockMutexHold>(std::move(handle).value())};
}

}  // namespace kiv::platform
