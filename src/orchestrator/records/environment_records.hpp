// What the environment observation and the Unity-project code report about
// the user's Unity Editors, the project managers (the VRChat Creator
// Companion and ALCOM) and the manager applications, in the forms the front
// end receives. Every key is always written; an absent optional value is
// written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/diagnostic.hpp"

namespace kiv::orchestrator {

// How a Unity Editor version relates to the version production requires.
enum class UnityVersionClassification : std::uint8_t {
  ProductionTarget,
  MigrationSource,
  OtherUnityVersion,
  TuanjieFamily,
};
KIV_JSON_CODEC(UnityVersionClassification);
std::string_view to_string(UnityVersionClassification value);

// Whether a manager's settings file was found and read.
enum class SettingsPresence : std::uint8_t { Found, NotFound, ReadFailed };
KIV_JSON_CODEC(SettingsPresence);

// The manager that lists a project.
enum class ProjectAssociation : std::uint8_t { VccRegistered, AlcomRegistered };
KIV_JSON_CODEC(ProjectAssociation);

// Whether a manager application was found on the machine.
enum class ManagerAppPresence : std::uint8_t { Found, NotFound, Unknown };
KIV_JSON_CODEC(ManagerAppPresence);

// A problem met while collecting the project managers' state.
struct ManagerDiagnostic {
  std::string code;
  DiagnosticSeverity severity = DiagnosticSeverity::Info;
  std::string detail;

  bool operator==(const ManagerDiagnostic&) const = default;
};
KIV_JSON_CODEC(ManagerDiagnostic);

// One manager application: "unity_hub", "vcc" or "alcom".
struct ManagerApp {
  std::string component;
  ManagerAppPresence presence = ManagerAppPresence::Unknown;
  std::optional<std::string> path;

  bool operator==(const ManagerApp&) const = default;
};
KIV_JSON_CODEC(ManagerApp);

inline constexpr std::string_view kManagerAppsSchemaVersion = "kiv.manager-apps/v0.1";

struct ManagerApps {
  std::string schema_version{kManagerAppsSchemaVersion};
  std::string captured_at;
  std::vector<ManagerApp> apps;  // "unity_hub", "vcc", "alcom", in this order

  bool operator==(const ManagerApps&) const = default;
};
KIV_JSON_CODEC(ManagerApps);

// One Unity Editor install.
struct EditorFinding {
  std::string version;
  UnityVersionClassification classification = UnityVersionClassification::OtherUnityVersion;
  bool china_distribution = false;
  std::string guidance_code;
  std::string path;

  bool operator==(const EditorFinding&) const = default;
};
KIV_JSON_CODEC(EditorFinding);

// One project listed by a manager.
struct ProjectFinding {
  std::string path;
  std::vector<ProjectAssociation> associations;
  std::optional<std::string> unity_version;
  std::optional<UnityVersionClassification> unity_classification;

  bool operator==(const ProjectFinding&) const = default;
};
KIV_JSON_CODEC(ProjectFinding);

// The VRChat Creator Companion's settings as read.
struct VccCapability {
  SettingsPresence presence = SettingsPresence::NotFound;
  std::optional<std::string> settings_path;
  std::optional<std::string> projects_source;  // "userProjects" or "localProjectFolders"
  std::vector<std::string> user_projects;
  std::vector<std::string> local_project_folders;
  std::optional<std::string> error_code;

  bool operator==(const VccCapability&) const = default;
};
KIV_JSON_CODEC(VccCapability);

// ALCOM's settings as read.
struct AlcomCapability {
  SettingsPresence presence = SettingsPresence::NotFound;
  std::optional<std::string> settings_path;
  std::vector<std::string> top_level_keys;
  std::vector<std::string> user_projects;
  std::optional<std::string> error_code;

  bool operator==(const AlcomCapability&) const = default;
};
KIV_JSON_CODEC(AlcomCapability);

inline constexpr std::string_view kEnvironmentManagersSnapshotSchemaVersion =
    "kiv.environment-managers-snapshot/v0.1";

struct EnvironmentManagersSnapshotV01 {
  std::string schema_version{kEnvironmentManagersSnapshotSchemaVersion};
  std::string captured_at;
  std::string production_target;
  std::vector<std::string> migration_sources;
  std::vector<std::string> editor_roots;
  std::vector<EditorFinding> editors;
  VccCapability vcc;
  AlcomCapability alcom;
  std::vector<ProjectFinding> projects;
  std::vector<ManagerDiagnostic> diagnostics;

  bool operator==(const EnvironmentManagersSnapshotV01&) const = default;
};
KIV_JSON_CODEC(EnvironmentManagersSnapshotV01);

}  // namespace kiv::orchestrator
