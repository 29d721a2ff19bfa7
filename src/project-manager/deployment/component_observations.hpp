// What the deployment sees of one software component: a verdict
// ("verified", "missing", "unsuitable", "detection_failed") with where and
// which version, made from the environment observation's facts, from the
// Unity Editor verification of the expected editor folders and from the
// detection of installed companion tools.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/records/deployment_records.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "platform/file_version_reader.hpp"
#include "platform/registry_source.hpp"
#include "project-manager/installers/tool_catalogue.hpp"

namespace kiv::project_manager {

using orchestrator::DeploymentObservation;

// The location of a fact: the first of its "exe", "path", "root" members
// that exists, taken only when it is a text (a member of another type ends
// the search).
std::optional<std::string> component_fact_location(const orchestrator::EnvironmentCheckItemV1& fact);

// Whether `location` holds `component`: the file below it ("steam.exe",
// the location itself, "bin/win64/vrmonitor.exe", "PICO Connect.exe") is an
// existing file that is not a link. Any other component fails.
bool component_executable_rule(std::string_view component, const std::string& location);

// One observation per fact, in order: detected with a location and the
// rule holding is "verified", detected otherwise "unsuitable", not detected
// "missing", failed "detection_failed" (a found location always reported).
std::vector<DeploymentObservation> observe_software_component_entries(
    const std::vector<orchestrator::EnvironmentCheckItemV1>& facts);

// The "unity_editor" observations of `editors_root`/"2022.3.22f1" and
// `editors_root`/"2022.3.22f1c1", in this order.
std::vector<DeploymentObservation> observe_unity_editor_entries(const std::filesystem::path& editors_root,
                                                                const platform::FileVersionReader& reader);

// A companion tool's observation from its installation detection.
DeploymentObservation observe_official_tool(const platform::RegistrySource& registry,
                                            const std::vector<std::filesystem::path>& known_folders,
                                            const InstallerToolEntry& entry);

}  // namespace kiv::project_manager
