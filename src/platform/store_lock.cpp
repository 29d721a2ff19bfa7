#include "platform/store_lock.hpp"

#include <utility>

#include "common/path_text.hpp"

namespace kiv::platform {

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
  if (!held_.insert(common::path_to_utf8(lock_file)).second) {
    return Err(StoreLockError{StoreLockError::Kind::AlreadyLocked, {}});
  }
  return std::unique_ptr<StoreLockHandle>(
      std::make_unique<FakeStoreLockHandle>(shared_from_this(), common::path_to_utf8(lock_file)));
}

bool FakeStoreLocker::is_locked(const std::filesystem::path& lock_file) const {
  std::lock_guard lock(mu_);
  return held_.count(common::path_to_utf8(lock_file)) != 0;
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
