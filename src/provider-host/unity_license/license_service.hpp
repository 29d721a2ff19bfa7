// The Unity licence service: built once at start-up and shared by the
// licence routes, the check command's acceptance and every check job.
#pragma once

#include <filesystem>
#include <memory>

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

}  // namespace kiv::provider_host
