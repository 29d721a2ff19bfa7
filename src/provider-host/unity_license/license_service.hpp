// The Unity licence service: built once at start-up and shared by the
// licence routes, the check command's acceptance and every check job.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/unity_license/license_environment.hpp"
#include "provider-host/unity_license/unity_work_lanes.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kUnityLicenseStateFolderName = "unity-license";

struct UnityLicenseService {
  // The licence state folder: "unity-license" beside the task database.
  std::filesystem::path state_folder;
  std::shared_ptr<const UnityLicenseEnvironment> environment;
  std::shared_ptr<orchestrator::ProcessRunner> process_runner;
  std::shared_ptr<const orchestrator::Clock> clock;
  // Without the Unity work lanes the check command is refused.
  std::shared_ptr<UnityWorkLanes> unity_lanes;
};

// "unity-license" in the folder of the task database file.
std::filesystem::path unity_license_state_folder(const std::filesystem::path& task_database);

// The service of a host over the task database at `task_database`: this
// machine's licence roots (with the process's registry source and the given
// known editors, set before the roots are shared), the system's process
// runner and clock, and the given editor verifier and Unity work lanes
// (either may be absent: without a verifier no editor resolves, without
// lanes the check is refused). Fails only when the registry source cannot be
// made (a registry fixture that does not load).
Result<std::shared_ptr<const UnityLicenseService>, std::string> make_host_unity_license_service(
    const std::filesystem::path& task_database, std::shared_ptr<const EditorVerifier> editor_verifier = nullptr,
    std::shared_ptr<UnityWorkLanes> unity_lanes = nullptr, KnownEditorsSource known_editors = no_known_editors());

}  // namespace kiv::provider_host
