#include "platform/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace kiv::platform {
namespace {

class FileLockHandle final : public StoreLockHandle {
 public:
  explicit FileLockHandle(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // closing the descriptor releases the lock
};

}  // namespace

Result<std::unique_ptr<StoreLockHandle>, StoreLockError> FileStoreLocker::try_lock(
    const std::filesystem::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return Err(StoreLockError{StoreLockError::Kind::Io, last_os_error()});
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Err(StoreLockError{StoreLockError::Kind::AlreadyLocked, {}});
    return Err(StoreLockError{StoreLockError::Kind::Io, last_os_error()});
  }
  return std::unique_ptr<StoreLockHandle>(std::make_unique<FileLockHandle>(std::move(fd)));
}

class FakeStoreLockHandle final : public StoreLockHandle {
 public:
  FakeStoreLockHandle(std::shared_ptr<FakeStoreLocker> owner, std::string key)
      : owner_(std::move(owner)), key_(std::move(key)) {}
  ~FakeStoreLockHandle() override { owner_->release(key_); }

 private:
  std::shared_ptr<FakeStoreLocker> owner_;
  std::string key_;
};

Result<std::unique_ptr<StoreLockHandle>, StoreLockError> FakeStoreLocker::try_lock(
    const std::filesystem::path& lock_file) {
  std::lock_guard lock(mu_);
  if (fail_) return Err(StoreLockError{StoreLockError::Kind::Io, fail_});
  if (!held_.insert(lock_file.string()).second) {
    return Err(StoreLockError{StoreLockError::Kind::AlreadyLocked, {}});
  }
  return std::unique_ptr<StoreLockHandle>(
      std::make_unique<FakeStoreLockHandle>(shared_from_this(), lock_file.string()));
}

bool FakeStoreLocker::is_locked(const std::filesystem::path& lock_file) const {
  std::lock_guard lock(mu_);
  return held_.count(lock_file.string()) != 0;
}

void FakeStoreLocker::fail_with(std::error_code error) {
  std::lock_guard lock(mu_);
  fail_ = error;
}

void FakeStoreLocker::release(const std::string& key) {
  std::lock_guard lock(mu_);
  held_.erase(key);
}

}  // namespace kiv::platform
