#include "project-manager/deployment/deployment_lock.hpp"

#include "common/path_text.hpp"
#include "platform/named_mutex.hpp"

namespace kiv::project_manager {
namespace detail_deployment_lock {

class NamedMutexLockHold final : public DeploymentLockHold {
 public:
  explicit NamedMutexLockHold(std::unique_ptr<platform::NamedMutexHold> hold) : hold_(std::move(hold)) {}

 private:
  std::unique_ptr<platform::NamedMutexHold> hold_;
};

class SessionDeploymentLock final : public DeploymentLock {
 public:
  explicit SessionDeploymentLock(std::filesystem::path file) : file_(std::move(file)) {}

  DeploymentLockAttempt try_acquire() override {
    auto attempt = platform::try_acquire_named_mutex(kDeploymentLockName, file_);
    switch (attempt.outcome) {
      case platform::NamedMutexOutcome::Acquired:
        return {DeploymentLockOutcome::Acquired, std::make_unique<NamedMutexLockHold>(std::move(attempt.hold))};
      case platform::NamedMutexOutcome::Busy:
        return {DeploymentLockOutcome::Busy, nullptr};
      case platform::NamedMutexOutcome::Abandoned:
        return {DeploymentLockOutcome::Abandoned, nullptr};
      case platform::NamedMutexOutcome::Unavailable:
        break;
    }
    return {DeploymentLockOutcome::Unavailable, nullptr};
  }

 private:
  std::filesystem::path file_;
};

}  // namespace detail_deployment_lock

std::filesystem::path deployment_lock_file(const std::filesystem::path& data_root,
                                           const orchestrator::EnvironmentReader& env) {
  const std::string name = std::string(kDeploymentLockName) + ".lock";
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && common::path_from_utf8(*runtime).is_absolute()) {
    return common::path_from_utf8(*runtime) / name;
  }
  return data_root / name;
}

std::shared_ptr<DeploymentLock> session_deployment_lock(std::filesystem::path lock_file) {
  return std::make_shared<detail_deployment_lock::SessionDeploymentLock>(std::move(lock_file));
}

}  // namespace kiv::project_manager
