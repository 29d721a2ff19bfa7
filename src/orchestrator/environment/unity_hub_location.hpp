// Where Unity Hub is installed: a known executable path, the uninstall entry
// of a classic installer, or a packaged (MSIX) install of the current user,
// tried in that order. The "unity_hub" check item's "via" member ("path",
// "registry" or "package") tells later readers how it was found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/environment_check_item.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kPackageRepositoryKey =
    R"(Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages)";
inline constexpr std::string_view kUnityHubPackagePrefix = "UnityTechnologies.UnityHub_";
inline constexpr std::string_view kPackageRootFolderValue = "PackageRootFolder";
inline constexpr std::string_view kDisplayIconValue = "DisplayIcon";

// The executable path of an uninstall entry's "DisplayIcon" text: trimmed,
// unquoted (up to the closing quote), without a trailing icon index (",0";
// the text after the last comma must be ASCII digits or nothing), trimmed
// again. May be empty.
std::string clean_display_icon(std::string_view display_icon);

// Keeps the packaged-application names that begin with the Unity Hub prefix
// (byte for byte), in their order.
void retain_unity_hub_package_names(std::vector<std::string>& names);

// The "unity_hub" item (zone create): detected with "exe" and "via" ("path";
// "registry" with "registryKey"; "package" with "package"), else
// not_detected with "candidates" and "registryKeys".
EnvironmentCheckItemV1 locate_unity_hub_installation(const EnvironmentDefaults& defaults);

}  // namespace kiv::orchestrator
