// The adapter's own package environment ("vpm-environment" in its data
// folder) and what it does there: make sure a known package's repository is
// subscribed and cached, install one known package into a work project, and
// switch Avatar Optimizer on or off after checking the project's installed
// package versions against the optimizer's requirements.
//
// Every use of the package environment runs under one process-wide lock
// (`YoxVpmEnvironmentLock`); installations of different lines therefore
// never overlap. The package backend's own errors ("kiv.vpm." codes) pass
// through unchanged.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/poisonable_mutex.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"
#include "provider-host/yox_production_adapter/bridge_command.hpp"

namespace kiv::provider_host {

class YoxProductionAdapter;

inline constexpr std::string_view kVpmEnvironmentFolder = "vpm-environment";
inline constexpr std::string_view kOptimizerPackageId = "com.belvor9.avatar-optimizer";
inline constexpr std::string_view kOptimizerPinnedVersion = "1.9.21";

// Holds the process-wide "Yox VPM environment" lock while it lives. A lock
// poisoned by an earlier holder is a fatal programming error.
class YoxVpmEnvironmentLock {
 public:
  YoxVpmEnvironmentLock();
  YoxVpmEnvironmentLock(const YoxVpmEnvironmentLock&) = delete;
  YoxVpmEnvironmentLock& operator=(const YoxVpmEnvironmentLock&) = delete;

 private:
  common::PoisonableMutex::Guard guard_;
};

// How a known package is to be installed.
enum class KnownPackageInstallKind { NoInstall, AnyVersion, NewestOfLine, ExactVersion };

struct KnownPackageDecision {
  KnownPackageInstallKind kind = KnownPackageInstallKind::NoInstall;
  std::string version;  // "major.minor" for NewestOfLine, the release for ExactVersion
  bool drop_copied_files = false;
};

std::filesystem::path package_environment_folder(const std::filesystem::path& data_folder);

// The backend over the environment folder with its repository client. Takes no lock.
Result<project_manager::VpmBackend, orchestrator::AppErrorV1> open_package_environment(
    const std::filesystem::path& data_folder, const project_manager::VpmBackendServices& services);

// Subscribes the repository when the catalog lacks it and refreshes its
// listing when it is not cached.
Result<void, orchestrator::AppErrorV1> ensure_known_package_repository(const project_manager::VpmBackend& environment,
                                                                      std::string_view repository_url,
                                                                      std::string_view display_name);

// A preview's conflicts as the refusals quote them: ["a", "b"], or [].
std::string format_conflict_list(const std::vector<std::string>& conflicts);

// Installs the known package of `row` into the line's work project, under
// the environment lock from first step to last.
Result<void, orchestrator::AppErrorV1> install_known_package(const YoxProductionAdapter& adapter,
                                                            const orchestrator::ProductionRun& line, std::size_t row,
                                                            KnownPackageInstallKind kind, const std::string& version);

// Checks the installed "com.vrchat.avatars" and "osmire.dev.ndmf" against
// the optimizer's requirements; the refusal is optimizer_incompatible.
Result<void, orchestrator::AppErrorV1> check_optimizer_requirements(
    const std::map<std::string, std::string>& locked_versions);

// The adapter operation: refuses while an Editor holds the project; when
// enabling, checks the installed lock and installs the pinned optimizer
// release where needed; then runs "yox_optimizer".
Result<ProductionBridgeReceipt, orchestrator::AppErrorV1> set_avatar_optimizer(YoxProductionAdapter& adapter,
                                                                              const orchestrator::ProductionRun& line,
                                                                              bool enabled,
                                                                              ProductionStepContext& step);

}  // namespace kiv::provider_host
