// The tools for making avatars: the Unity Editors under the editors root
// ("unity_editors"), the VPM package manager ("vpm") and the VRChat Creator
// Companion with the projects it registered ("vcc").
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "orchestrator/records/environment_records.hpp"

namespace kiv::orchestrator {

// The VPM package-management library this program uses itself, shown under
// "embedded" of the "vpm" item.
inline constexpr std::string_view kEmbeddedVpmLibraryName = "kiv-vpm";
inline constexpr std::string_view kEmbeddedVpmLibraryVersion = "0.1.0";

inline constexpr std::chrono::seconds kVpmCliTimeLimit{30};
inline constexpr std::size_t kVpmCliOutputLimitBytes = 65536;

// Reads the Creator Companion's settings: the first candidate that is a
// regular file, its project lists and its problems (appended to
// `diagnostics`). The Unity-project code supplies the implementation.
class VccSettingsReader {
 public:
  virtual ~VccSettingsReader() = default;
  virtual VccCapability read_vcc_settings(const std::vector<std::filesystem::path>& candidates,
                                          std::vector<ManagerDiagnostic>& diagnostics) const = 0;
};

// "unity_editors": detected with "root", "productionTarget" and "editors"
// (newest first); detection_failed with "root" and "reason" when the root
// cannot be listed; else not_detected with "root".
EnvironmentCheckItemV1 observe_unity_editors(const EnvironmentDefaults& defaults);

// "vpm": always detected; "embedded" and "standaloneCli", the outcome of
// `<vpm_cli_program> --version` (30 s at most).
EnvironmentCheckItemV1 observe_vpm(const EnvironmentDefaults& defaults, ProcessRunner& runner);

// "vcc": the reader's presence and error code; "settingsPath",
// "projectsSource", "registeredProjects", "registeredFolders", "diagnostics".
EnvironmentCheckItemV1 observe_vcc(const EnvironmentDefaults& defaults, const VccSettingsReader& reader);

}  // namespace kiv::orchestrator
