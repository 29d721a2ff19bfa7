// What the project manager applications (the VRChat Creator Companion, VCC,
// and ALCOM) and the Unity Editor roots hold, read without changing
// anything: the settings readers, the registration of the projects they
// list and the environment-managers snapshot built from all of it.
//
// Nothing here fails: every problem becomes a ManagerDiagnostic, appended to
// the caller's list in the order it arose.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/environment/creator_tools.hpp"
#include "orchestrator/records/environment_records.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::project_manager {

using orchestrator::AlcomCapability;
using orchestrator::EnvironmentManagersSnapshotV01;
using orchestrator::ManagerDiagnostic;
using orchestrator::ProjectAssociation;
using orchestrator::ProjectFinding;
using orchestrator::VccCapability;

using PathList = std::vector<std::filesystem::path>;
using Diagnostics = std::vector<ManagerDiagnostic>;

// The largest settings file read (the files list projects and preferences).
inline constexpr std::uint64_t kSettingsFileLimit = 16 * 1024 * 1024;

// Diagnostic codes of the environment managers.
inline constexpr std::string_view kEditorRootReadFailed = "kiv.env_managers.editor_root_read_failed";
inline constexpr std::string_view kEditorEntryUnparseable = "kiv.env_managers.editor_entry_unparseable";
inline constexpr std::string_view kVccSettingsReadFailed = "kiv.env_managers.vcc_settings_read_failed";
inline constexpr std::string_view kVccSettingsSchemaUnexpected =
    "kiv.env_managers.vcc_settings_schema_unexpected";
inline constexpr std::string_view kManagerSettingsReadFailed =
    "kiv.env_managers.manager_settings_read_failed";
inline constexpr std::string_view kAlcomProjectsNotRecognized =
    "kiv.env_managers.alcom_projects_not_recognized";
inline constexpr std::string_view kProjectPathMissing = "kiv.env_managers.project_path_missing";
inline constexpr std::string_view kProjectMarkersIncomplete = "kiv.env_managers.project_markers_incomplete";
inline constexpr std::string_view kProjectVersionUnparseable =
    "kiv.env_managers.project_version_unparseable";

void add_warning(Diagnostics& diagnostics, std::string_view code, std::string detail);
void add_error(Diagnostics& diagnostics, std::string_view code, std::string detail);

// The first candidate whose metadata (links followed) says regular file;
// VCC's capability with its diagnostics appended.
VccCapability read_vcc_settings(const PathList& candidates, Diagnostics& diagnostics);

// The same for ALCOM's settings file.
AlcomCapability read_alcom_settings(const PathList& candidates, Diagnostics& diagnostics);

// The texts of the list under `key` of a settings document; non-text
// elements and a value that is not a list are reported.
std::vector<std::string> read_settings_string_list(const json::Value& document, std::string_view key,
                                                   std::string_view settings_path,
                                                   Diagnostics& diagnostics);

// The keys of a JSON object in byte order; empty for any other value.
std::vector<std::string> sorted_object_keys(const json::Value& value);

// The snapshot's projects, keyed by the path text byte for byte.
using EnvironmentProjectMap = std::map<std::string, ProjectFinding>;

// Records `path` with `association` when it looks like a Unity project
// (a folder with "Packages/vpm-manifest.json" and a readable
// "ProjectSettings/ProjectVersion.txt"); otherwise reports why not.
void register_environment_project(std::string_view path, ProjectAssociation association,
                                  Diagnostics& diagnostics, EnvironmentProjectMap& projects);

// The path texts of the folders (links followed) directly inside `folder`,
// in listing order; entries that cannot be read are skipped.
Result<std::vector<std::string>, IoError> list_subfolder_paths(std::string_view folder);

// Adds `association` to `list` unless present, vcc_registered first.
void add_association(std::vector<ProjectAssociation>& list, ProjectAssociation association);

// The value of the first "m_EditorVersion:" line (at least 16 bytes long)
// of a ProjectVersion.txt text, trimmed; empty when there is none.
std::string find_editor_version_value(std::string_view text);

// The snapshot of editors, both managers' settings and the projects they
// list. Never fails.
EnvironmentManagersSnapshotV01 build_environment_managers_snapshot(const PathList& vcc_candidates,
                                                                   const PathList& alcom_candidates,
                                                                   const PathList& editor_roots,
                                                                   const orchestrator::Clock& clock);

// The environment observation's way to read the VCC settings.
class ProjectVccSettingsReader final : public orchestrator::VccSettingsReader {
 public:
  VccCapability read_vcc_settings(const PathList& candidates, Diagnostics& diagnostics) const override;
};

}  // namespace kiv::project_manager
