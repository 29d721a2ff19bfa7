// Where the Unity command-line tool is looked for, and the bootstrap of the
// copy the system manages itself under its data folder: downloaded into a
// partial file, checked by size, SHA-256 and signer, and put in place by a
// hard link, so that a half-written or foreign file is never the tool.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "project-manager/deployment/unity_deployment_settings.hpp"
#include "project-manager/installers/installer_road.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kManagedUnityCliVersion = "1.0.0-beta.11";
inline constexpr std::string_view kPlanChanged = "kiv.deployment.plan_changed";
inline constexpr std::string_view kCliAcquisitionFailed = "kiv.deployment.cli_acquisition_failed";
inline constexpr std::string_view kCliIntegrityFailed = "kiv.deployment.cli_integrity_failed";

// "KIV_PROVIDER_DATA", else "LOCALAPPDATA" joined with "KIV", else empty.
std::filesystem::path provider_data_root(const orchestrator::EnvironmentReader& env);

// data root / "environment/unity-cli" / "1.0.0-beta.11" / "bin/unity.exe".
std::filesystem::path managed_unity_cli_path(const std::filesystem::path& data_root);
// "unity.exe.partial" beside the managed tool.
std::filesystem::path unity_cli_partial_path(const std::filesystem::path& data_root);

// The managed path, then "UNITY_CLI_HOME"/bin/unity.exe, then
// "LOCALAPPDATA"/Unity/bin/unity.exe (each when its variable is set).
std::vector<std::filesystem::path> list_unity_cli_candidate_paths(const std::filesystem::path& data_root,
                                                                  const orchestrator::EnvironmentReader& env);

// The bootstrap installer record for `editor_root`, when a bootstrap is
// possible: neither the managed tool nor its partial file exists, the
// tool's folder chain is plain, and the expected size and digest are set.
std::optional<orchestrator::DeploymentInstaller> plan_unity_cli_bootstrap(const std::filesystem::path& data_root,
                                                                          std::string_view editor_root,
                                                                          const UnityCliDownloadSettings& settings);

// Removes a partial file left by a bootstrap that never ended. Only to be
// called under the deployment lock: a running bootstrap removes its own
// partial on every exit, so one found there is stale.
void remove_stale_unity_cli_partial(const std::filesystem::path& data_root);

// Downloads, checks and puts in place the managed tool the plan's
// `installer` was made for. No activity is reported.
Result<void, DeploymentCode> bootstrap_unity_cli(const std::filesystem::path& data_root,
                                                 const orchestrator::DeploymentInstaller& installer,
                                                 const UnityCliDownloadSettings& settings,
                                                 const InstallerServices& services);

// Whether the closed download at `partial` has the expected size and
// SHA-256 and a Unity signer.
bool verify_unity_cli_download(const std::filesystem::path& partial, const UnityCliDownloadSettings& settings,
                               const platform::SignatureVerifier& signatures);

}  // namespace kiv::project_manager
