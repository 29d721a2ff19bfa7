// Whether an official companion tool is installed, found without running
// it: folders named by the uninstall entries its installer leaves in the
// registry, then the folders its installer uses by default, each searched
// for the tool's executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "platform/registry_source.hpp"
#include "project-manager/installers/tool_catalogue.hpp"

namespace kiv::project_manager {

struct ToolInstallation {
  std::string state;                    // "installed", "incomplete", "missing" or "unknown"
  std::optional<std::string> location;  // installed: the executable; incomplete: the folder
  std::optional<std::filesystem::path> executable;
  std::optional<std::string> version;  // installed: the uninstall entry's "DisplayVersion"

  bool operator==(const ToolInstallation&) const = default;
};

// The default install folders of a tool from "LOCALAPPDATA", "ProgramFiles"
// and "ProgramFiles(x86)" (a folder only when its variable is set).
std::vector<std::filesystem::path> list_tool_install_dir_candidates(
    std::string_view tool_id, const orchestrator::EnvironmentReader& env = orchestrator::process_environment());

// The folder a registry location value names ("InstallLocation", a
// "DisplayIcon" with an icon index, a quoted or unquoted "UninstallString"),
// or nothing when the value is unusable.
std::optional<std::string> folder_from_registry_location(std::string_view value);

// Whether `path` is a regular file of at least 64 bytes starting with
// "MZ" (a folder or a symbolic link is not); the error of opening or
// reading it otherwise.
Result<bool, std::error_code> is_pe_executable_file(const std::filesystem::path& path);

// The decision over the candidates (registry entries first, then
// `known_folders`). Never fails: errors exclude a candidate or make the
// state "unknown".
ToolInstallation detect_tool_installation(const platform::RegistrySource& registry,
                                          const std::vector<std::filesystem::path>& known_folders,
                                          const InstallerToolEntry& entry);

}  // namespace kiv::project_manager
