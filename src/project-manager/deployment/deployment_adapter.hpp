// The machine side of environment deployment: the one object through which
// the deployment planner and executor reach the machine. The planner asks
// it for the download region, the observation of an intent and the Unity
// command-line tool a plan would use; the executor hands it one planned step
// at a time. Steps run one at a time per user session (the deployment lock,
// taken without waiting), go to the installer of their action and are
// confirmed by observing the machine again. Every failure is one
// "kiv.deployment." code.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/deployment/deployment_backend.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "orchestrator/time/monotonic_clock.hpp"
#include "platform/file_version_reader.hpp"
#include "project-manager/deployment/component_observations.hpp"
#include "project-manager/deployment/deployment_lock.hpp"
#include "project-manager/deployment/unity_deployment_settings.hpp"
#include "project-manager/deployment/unity_install.hpp"
#include "project-manager/installers/installer_road.hpp"
#include "project-manager/installers/pico_install.hpp"
#include "project-manager/installers/steam_install.hpp"
#include "project-manager/installers/tool_catalogue.hpp"
#include "project-manager/unity_download_region/download_region.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kLockUnavailable = "kiv.deployment.lock_unavailable";
inline constexpr std::string_view kBusy = "kiv.deployment.busy";
inline constexpr std::string_view kVerificationFailed = "kiv.deployment.verification_failed";
inline constexpr int kReverifyLooks = 16;

// Everything the adapter holds for its life, built once at start-up.
struct DeploymentAdapterContext {
  std::filesystem::path data_root;
  std::vector<std::filesystem::path> cli_candidates;
  orchestrator::EnvironmentReader env = orchestrator::process_environment();
  std::shared_ptr<const platform::RegistrySource> registry;
  // The five software facts of the environment observation.
  std::function<std::vector<orchestrator::EnvironmentCheckItemV1>()> software_facts;
  InstallerServices services;
  std::shared_ptr<DeploymentLock> lock;
  std::shared_ptr<const platform::FileVersionReader> version_reader = platform::system_file_version_reader();
  std::shared_ptr<const orchestrator::MonotonicClock> clock;
  RegionDetector detect_region;
  std::function<void(std::chrono::seconds)> sleep;
  UnityDeploymentSettings unity;
  SteamInstallerSettings steam = shipped_steam_installer_settings();
  PicoConnectSettings pico = shipped_pico_connect_settings();
  InstallerToolCatalogue tools = shipped_installer_tool_catalogue();
  // The editor install road for an editor root; absent: the managed road
  // answers "kiv.deployment.hub_fallback_required".
  std::function<EditorInstallRoad(const std::string& editor_root)> editor_installer;
};

// The context of this system over `defaults` and `runner`: the provider
// data root and the candidates from the environment, the lock file, the
// region fetch over the shipped settings.
DeploymentAdapterContext system_deployment_adapter_context(const orchestrator::EnvironmentDefaults& defaults,
                                                           std::shared_ptr<orchestrator::ProcessRunner> runner);

// The adapter is the system's deployment backend: `detect_download_region`
// is the cached region detection, `resolve_installer` locates the Unity
// command-line tool an avatar intent would use.
class DeploymentAdapter : public orchestrator::DeploymentBackend {};

std::shared_ptr<DeploymentAdapter> new_deployment_adapter(DeploymentAdapterContext context);

// Reports "inspecting" (source official) and observes until `component` is
// "verified": up to 16 looks, one second apart, the report repeated before
// each later look; a code the reporter answers ends it at once.
Result<void, DeploymentCode> reverify_component(
    const std::function<std::vector<DeploymentObservation>()>& observe, std::string_view component,
    const StepCallback& report, const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace kiv::project_manager
