// The official companion-tool installers ("vrct", "vrcx", "vrcs",
// "slimevr"): refused while the tool runs; the pinned installer of the
// catalogue, checked by exact size, the "MZ" header and its SHA-256 (no
// signer check), kept under "environment/official-tools/<tool>/v<version>"
// and run silently, elevated where the row says so.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project-manager/installers/installer_road.hpp"
#include "project-manager/installers/tool_catalogue.hpp"

namespace kiv::project_manager {

// Whether a process whose executable file name, lower-cased with full
// Unicode lower-casing, is exactly `exe_name_lower` runs. A process list
// that cannot be taken counts as none running.
bool is_tool_running(const InstallerServices& services, std::string_view exe_name_lower);

// The road of one "install_official_tool" step.
Result<void, DeploymentCode> install_official_tool(const std::filesystem::path& data_root,
                                                   std::string_view tool_id,
                                                   const InstallerToolCatalogue& catalogue,
                                                   const InstallerServices& services, const StepCallback& report);

}  // namespace kiv::project_manager
