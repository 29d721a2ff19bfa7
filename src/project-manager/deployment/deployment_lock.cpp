#include "project-manager/deployment/deployment_lock.hpp"

#include "common/fs_safe.hpp"
#include "platform/store_lock.hpp"

namespace kiv::project_manager {
namespace detail_deployment_lock {

class StoreLockHold final : public DeploymentLockHold {
 public:
  explicit StoreLockHold(std::unique_ptr<platform::StoreLockHandle> handle) : handle_(std::move(handle)) {}

 private:
  std::unique_ptr<platform::StoreLockHandle> handle_;
};

class FileDeploymentLock final : public DeploymentLock {
 public:
  explicit FileDeploymentLock(std::filesystem::path file) : file_(std::move(file)) {}

  DeploymentLockAttempt try_acquire() override {
    if (file_.empty() || !file_.is_absolute() || !common::create_private_directories(file_.parent_path())) {
      return {DeploymentLockOutcome::Unavailable, nullptr};
    }
    platform::FileStoreLocker locker;
    auto handle = locker.try_lock(file_);
    if (!handle) {
      const bool held = handle.error().kind == platform::StoreLockError::Kind::AlreadyLocked;
      return {held ? DeploymentLockOutcome::Busy : DeploymentLockOutcome::Unavailable, nullptr};
    }
    return {DeploymentLockOutcome::Acquired, std::make_unique<StoreLockHold>(std::move(handle).value())};
  }

 private:
  std::filesystem::path file_;
};

}  // namespace detail_deployment_lock

std::filesystem::path deployment_lock_file(const std::filesystem::path& data_root,
                                           const orchestrator::EnvironmentReader& env) {
  const std::string name = std::string(kDeploymentLockName) + ".lock";
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(*runtime).is_absolute()) {
    return std::filesystem::path(*runtime) / name;
  }
  return data_root / name;
}

std::shared_ptr<DeploymentLock> file_deployment_lock(std::filesystem::path lock_file) {
  return std::make_shared<detail_deployment_lock::FileDeploymentLock>(std::move(lock_file));
}

}  // namespace kiv::project_manager
