#include "orchestrator/records/environment_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kUnityVersionClassification = json::enumeration<UnityVersionClassification>(
    "UnityVersionClassification", "production_target", "migration_source", "other_unity_version",
    "tuanjie_family");
constexpr auto kSettingsPresence =
    json::enumeration<SettingsPresence>("SettingsPresence", "found", "not_found", "read_failed");
constexpr auto kProjectAssociation =
    json::enumeration<ProjectAssociation>("ProjectAssociation", "vcc_registered", "alcom_registered");
constexpr auto kManagerAppPresence =
    json::enumeration<ManagerAppPresence>("ManagerAppPresence", "found", "not_found", "unknown");

constexpr auto kManagerDiagnostic = json::record<ManagerDiagnostic>(
    "ManagerDiagnostic", Unknown::Ignore,
    field("code", &ManagerDiagnostic::code),
    field("severity", &ManagerDiagnostic::severity),
    field("detail", &ManagerDiagnostic::detail));

constexpr auto kManagerApp = json::record<ManagerApp>(
    "ManagerApp", Unknown::Ignore,
    field("component", &ManagerApp::component),
    field("presence", &ManagerApp::presence),
    field("path", &ManagerApp::path));

constexpr auto kManagerApps = json::record<ManagerApps>(
    "ManagerApps", Unknown::Ignore,
    field("schemaVersion", &ManagerApps::schema_version),
    field("capturedAt", &ManagerApps::captured_at),
    field("apps", &ManagerApps::apps));

constexpr auto kEditorFinding = json::record<EditorFinding>(
    "EditorFinding", Unknown::Ignore,
    field("version", &EditorFinding::version),
    field("classification", &EditorFinding::classification),
    field("chinaDistribution", &EditorFinding::china_distribution),
    field("guidanceCode", &EditorFinding::guidance_code),
    field("path", &EditorFinding::path));

constexpr auto kProjectFinding = json::record<ProjectFinding>(
    "ProjectFinding", Unknown::Ignore,
    field("path", &ProjectFinding::path),
    field("associations", &ProjectFinding::associations),
    field("unityVersion", &ProjectFinding::unity_version),
    field("unityClassification", &ProjectFinding::unity_classification));

constexpr auto kVccCapability = json::record<VccCapability>(
    "VccCapability", Unknown::Ignore,
    field("presence", &VccCapability::presence),
    field("settingsPath", &VccCapability::settings_path),
    field("projectsSource", &VccCapability::projects_source),
    field("userProjects", &VccCapability::user_projects),
    field("localProjectFolders", &VccCapability::local_project_folders),
    field("errorCode", &VccCapability::error_code));

constexpr auto kAlcomCapability = json::record<AlcomCapability>(
    "AlcomCapability", Unknown::Ignore,
    field("presence", &AlcomCapability::presence),
    field("settingsPath", &AlcomCapability::settings_path),
    field("topLevelKeys", &AlcomCapability::top_level_keys),
    field("userProjects", &AlcomCapability::user_projects),
    field("errorCode", &AlcomCapability::error_code));

constexpr auto kEnvironmentManagersSnapshotV01 = json::record<EnvironmentManagersSnapshotV01>(
    "EnvironmentManagersSnapshotV01", Unknown::Ignore,
    field("schemaVersion", &EnvironmentManagersSnapshotV01::schema_version),
    field("capturedAt", &EnvironmentManagersSnapshotV01::captured_at),
    field("productionTarget", &EnvironmentManagersSnapshotV01::production_target),
    field("migrationSources", &EnvironmentManagersSnapshotV01::migration_sources),
    field("editorRoots", &EnvironmentManagersSnapshotV01::editor_roots),
    field("editors", &EnvironmentManagersSnapshotV01::editors),
    field("vcc", &EnvironmentManagersSnapshotV01::vcc),
    field("alcom", &EnvironmentManagersSnapshotV01::alcom),
    field("projects", &EnvironmentManagersSnapshotV01::projects),
    field("diagnostics", &EnvironmentManagersSnapshotV01::diagnostics));

}  // namespace

KIV_JSON_ENUM(UnityVersionClassification, kUnityVersionClassification)
KIV_JSON_ENUM(SettingsPresence, kSettingsPresence)
KIV_JSON_ENUM(ProjectAssociation, kProjectAssociation)
KIV_JSON_ENUM(ManagerAppPresence, kManagerAppPresence)
KIV_JSON_RECORD(ManagerDiagnostic, kManagerDiagnostic)
KIV_JSON_RECORD(ManagerApp, kManagerApp)
KIV_JSON_RECORD(ManagerApps, kManagerApps)
KIV_JSON_RECORD(EditorFinding, kEditorFinding)
KIV_JSON_RECORD(ProjectFinding, kProjectFinding)
KIV_JSON_RECORD(VccCapability, kVccCapability)
KIV_JSON_RECORD(AlcomCapability, kAlcomCapability)
KIV_JSON_RECORD(EnvironmentManagersSnapshotV01, kEnvironmentManagersSnapshotV01)

std::string_view to_string(UnityVersionClassification value) {
  return json::wire_name(value, kUnityVersionClassification);
}

}  // namespace kiv::orchestrator
