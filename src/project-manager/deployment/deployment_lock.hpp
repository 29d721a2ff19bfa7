// The session-wide lock that lets one deployment step run at a time, across
// threads and processes. It is taken without waiting: a step that finds it
// held is refused, never queued.
//
// It is the named mutex "Local\KIV.EnvironmentDeployment.v01" of the user's
// session (platform/named_mutex.hpp); POSIX has none, so an flock() on a lock
// file of that name under "XDG_RUNTIME_DIR" (else the provider data root)
// stands in, and a lock whose owner ended is simply free again there.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "orchestrator/environment/environment_defaults.hpp"
#include "platform/named_mutex.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kDeploymentLockName = "KIV.EnvironmentDeployment.v01";

// The lock's outcomes and hold are the named mutex's own.
using DeploymentLockOutcome = platform::NamedMutexOutcome;
using DeploymentLockHold = platform::NamedMutexHold;
using DeploymentLockAttempt = platform::NamedMutexAttempt;

class DeploymentLock {
 public:
  virtual ~DeploymentLock() = default;
  virtual DeploymentLockAttempt try_acquire() = 0;
};

// The lock file's folder: "XDG_RUNTIME_DIR" when set to an absolute path,
// else `data_root`.
std::filesystem::path deployment_lock_file(const std::filesystem::path& data_root,
                                           const orchestrator::EnvironmentReader& env);

// The deployment's named mutex; `lock_file` is the POSIX stand-in's file (its
// folder is created when missing). A hold ends on the thread that took it.
std::shared_ptr<DeploymentLock> session_deployment_lock(std::filesystem::path lock_file);

}  // namespace kiv::project_manager
