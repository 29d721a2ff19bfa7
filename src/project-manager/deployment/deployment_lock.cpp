/*
 * Ties the deployment lock to the platform's named mutex and works out which file backs it: the
 * path from deployment_lock_file is meant to be handed to session_deployment_lock, which keeps it
 * for every later attempt.
 */
#include "project-manager/deployment/deployment_lock.hpp"

#include "common/path_text.hpp"

namespace kiv::project_manager {
namespace detail_deployment_lock {

class SessionDeploymentLock final : public DeploymentLock {
 public:
  explicit SessionDeploymentLock(std::filesystem::path file) : file_(std::move(file)) {}

  DeploymentLockAttempt try_acquire() override { return platform::try_acquire_named_mutex(kDeploymentLockName, file_); }

 private:
  std::filesystem::path file_;
};

}  // namespace detail_deployment_lock

std::filesystem::path deployment_lock_file(const std::filesystem::path& data_root,
                                           const orchestrator::EnvironmentReader& env) {
  const std::string name = std::string(kDeploymentLockName) + ".lock";
  // A relative value is passed over like an unset one, since it would name a different file for
  // each working directory.
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && common::path_from_utf8(*runtime).is_absolute()) {
    return common::path_from_utf8(*runtime) / name;
  }
  return data_root / name;
}

std::shared_ptr<DeploymentLock> session_deployment_lock(std::filesystem::path lock_file) {
  return std::make_shared<detail_deployment_lock::SessionDeploymentLock>(std::move(lock_file));
}

}  // namespace kiv::project_manager
