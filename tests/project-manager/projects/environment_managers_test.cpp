// The environment-managers snapshot: the VCC and ALCOM settings readers on
// files of the shapes the applications write, editor discovery and the
// registration of the projects they list.
#include "project-manager/projects/environment_managers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "project_fixture.hpp"
#include "support/missing_file_text.hpp"

namespace kiv::project_manager {
namespace environment_managers_test {

using namespace testing;
using orchestrator::DiagnosticSeverity;
using orchestrator::SettingsPresence;
using orchestrator::UnityVersionClassification;

// Writes the two marker files that make a folder count as a project. The caller supplies the first
// version line, while the second always names 2022.3.22f1. A reader that took the version from the
// wrong line would be caught by a project whose first line says something else or nothing.
void make_vpm_project(const fs::path& root, const std::string& version_line) {
  write_file(root / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
  write_file(root / "ProjectSettings" / "ProjectVersion.txt",
             version_line + "\r\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\r\n");
}

// The VRChat Creator Companion's settings.json as the application writes it
// (its keys, Windows paths replaced by the test's folders).
std::string vcc_settings_text(const std::string& project, const std::string& missing) {
  // The literal fixes the set of keys; the project list stays empty here and is filled in below,
  // because the test's folders are known only at run time.
  json::Value settings = json::parse(R"({
    "pathToUnityExe": "C:\\Program Files\\Unity\\Hub\\Editor\\2022.3.22f1\\Editor\\Unity.exe",
    "pathToUnityHub": "C:\\Program Files\\Unity Hub\\Unity Hub.exe",
    "userProjects": [],
    "unityEditors": ["C:\\Program Files\\Unity\\Hub\\Editor\\2022.3.22f1\\Editor\\Unity.exe"],
    "preferredUnityEditors": {"2022.3.22f1": "C:\\Program Files\\Unity\\Hub\\Editor\\2022.3.22f1\\Editor\\Unity.exe"},
    "defaultProjectPath": "C:\\Users\\ana\\AppData\\Local\\VRChatProjects",
    "lastUIState": 0,
    "skipUnityAutoFind": false,
    "userPackageFolders": [],
    "windowSizeData": {"width": 0, "height": 0, "x": 0, "y": 0},
    "skipRequirements": false,
    "lastNewsUpdate": "2024-04-01T09:12:33.201Z",
    "allowPii": false,
    "projectBackupPath": "C:\\Users\\ana\\AppData\\Local\\VRChatCreatorCompanion\\ProjectBackups",
    "showPrereleasePackages": false,
    "trackCommunityRepos": true,
    "selectedProviders": 3,
    "userRepos": [{"localPath": "C:\\Users\\ana\\AppData\\Local\\VRChatCreatorCompanion\\Repos\\vpm.anatawa12.com.json",
                   "url": "https://vpm.anatawa12.com/vpm.json", "name": "anatawa12's repository", "id": "com.anatawa12.vpm-repository"}]
  })").value();
  // Two strings mixed with a number and a null. The strings must survive in order, and the other
  // two are the "2 non-string entries" of the expected warning. Going through a JSON value also
  // escapes the backslashes of Windows paths.
  settings["userProjects"] = json::Value::array({project, 42, missing, nullptr});
  return json::write_pretty(settings);
}

// ALCOM (vrc-get-gui) keeps the same project list under its own keys.
std::string alcom_settings_text(const std::string& project) {
  json::Value settings = json::parse(R"({
    "userProjects": [],
    "defaultProjectPath": "C:\\Users\\ana\\ALCOM\\Projects",
    "unityHub": "C:\\Program Files\\Unity Hub\\Unity Hub.exe",
    "ignoreCuratedRepository": false,
    "ignoreOfficialRepository": false,
    "userRepos": [],
    "showPrereleasePackages": false,
    "defaultUnityArguments": null
  })").value();
  // The same project twice, so registration has to drop the duplicate instead of listing the
  // project or its ALCOM association again.
  settings["userProjects"] = json::Value::array({project, project});
  return json::write_pretty(settings);
}

// The same project reaches the snapshot through both managers, along with one registered path that
// does not exist. The test follows them from the settings files through the merged project and the
// diagnostics to the JSON form.
TEST(EnvironmentManagers, RealSettingsShapesGiveOneProjectWithBothAssociations) {
  TempDir dir;
  const fs::path project = dir / "Projects" / "Avatar";
  make_vpm_project(project, "m_EditorVersion: 2022.3.22f1");
  // This folder is never created; only its path is registered.
  const fs::path missing = dir / "Projects" / "Gone";
  write_file(dir / "vcc" / "settings.json", vcc_settings_text(project.string(), missing.string()));
  write_file(dir / "alcom" / "settings.json", alcom_settings_text(project.string()));
  orchestrator::FakeClock clock;

  // The first VCC candidate does not exist, so the reader must move on to the second. Skipping it
  // leaves no trace in the diagnostics, which hold exactly two entries below. No editor roots are
  // given, so nothing is added by editor discovery.
  const auto snapshot = build_environment_managers_snapshot(
      {dir / "absent.json", dir / "vcc" / "settings.json"}, {dir / "alcom" / "settings.json"}, {}, clock);

  EXPECT_EQ(snapshot.vcc.presence, SettingsPresence::Found);
  EXPECT_EQ(snapshot.vcc.settings_path, (dir / "vcc" / "settings.json").string());
  EXPECT_EQ(snapshot.vcc.projects_source, "userProjects");
  // The reader reports what the file lists, including the missing folder. Whether a path exists is
  // judged only when projects are registered.
  EXPECT_EQ(snapshot.vcc.user_projects, (std::vector<std::string>{project.string(), missing.string()}));
  EXPECT_EQ(snapshot.vcc.error_code, std::nullopt);
  EXPECT_EQ(snapshot.alcom.presence, SettingsPresence::Found);
  // The keys come sorted by name, not in the order in which the file was written.
  EXPECT_EQ(snapshot.alcom.top_level_keys,
            (std::vector<std::string>{"defaultProjectPath", "defaultUnityArguments", "ignoreCuratedRepository",
                                      "ignoreOfficialRepository", "showPrereleasePackages", "unityHub",
                                      "userProjects", "userRepos"}));

  // The project is listed three times, once by VCC and twice by ALCOM, and must come out once. The
  // missing path yields a diagnostic but no project.
  ASSERT_EQ(snapshot.projects.size(), 1u);
  const auto& found = snapshot.projects[0];
  EXPECT_EQ(found.path, project.string());
  // The VCC association comes before the ALCOM one, and each appears once despite the duplicate
  // entry.
  EXPECT_EQ(found.associations, (std::vector<ProjectAssociation>{ProjectAssociation::VccRegistered,
                                                                 ProjectAssociation::AlcomRegistered}));
  EXPECT_EQ(found.unity_version, "2022.3.22f1");
  EXPECT_EQ(found.unity_classification, UnityVersionClassification::ProductionTarget);

  const std::string settings = (dir / "vcc" / "settings.json").string();
  // Order matters here: the problem met while reading the settings comes before the one met while
  // registering the projects.
  ASSERT_EQ(snapshot.diagnostics.size(), 2u);
  EXPECT_EQ(snapshot.diagnostics[0],
            (ManagerDiagnostic{"kiv.env_managers.vcc_settings_schema_unexpected", DiagnosticSeverity::Warning,
                               settings + ": userProjects carries 2 non-string entries; they were skipped and "
                                          "their projects are not discoverable"}));
  EXPECT_EQ(snapshot.diagnostics[1],
            (ManagerDiagnostic{"kiv.env_managers.project_path_missing", DiagnosticSeverity::Warning,
                               missing.string() + ": registered project path does not exist"}));

  // The JSON form also carries the schema name and the version targets, which the test did not
  // supply. The fake clock has not been advanced and stands at the epoch, which makes the capture
  // time predictable.
  const json::Value value = json::to_value(snapshot);
  EXPECT_EQ(value["schemaVersion"], "kiv.environment-managers-snapshot/v0.1");
  EXPECT_EQ(value["productionTarget"], "2022.3.22f1");
  EXPECT_EQ(value["migrationSources"], json::Value::array({"2019.4.31f1", "2022.3.6f1"}));
  EXPECT_EQ(value["capturedAt"], "1970-01-01T00:00:00.000Z");
}

TEST(EnvironmentManagers, SettingsFileProblems) {
  // The codes are the expected diagnostics in order. There is no column for an ALCOM error code,
  // since the loop expects none in every case.
  struct Case {
    const char* name;
    const char* vcc;    // nullptr: no file
    const char* alcom;  // nullptr: no file
    SettingsPresence vcc_presence;
    std::optional<std::string> vcc_error;
    SettingsPresence alcom_presence;
    std::vector<std::pair<std::string, DiagnosticSeverity>> codes;
  };
  // The two managers treat like problems differently. Broken JSON makes VCC ReadFailed with an
  // Error, but leaves ALCOM Found with a Warning. For VCC, having neither project key sets the
  // error code as well, whereas a userProjects of the wrong type only adds a warning. Bytes that
  // are not UTF-8 get the read failure code, not the schema one. Absent files give no diagnostic
  // at all.
  const std::vector<Case> cases = {
      {"nothing", nullptr, nullptr, SettingsPresence::NotFound, std::nullopt, SettingsPresence::NotFound, {}},
      {"vcc not json", "{", nullptr, SettingsPresence::ReadFailed, "kiv.env_managers.vcc_settings_schema_unexpected",
       SettingsPresence::NotFound, {{"kiv.env_managers.vcc_settings_schema_unexpected", DiagnosticSeverity::Error}}},
      {"vcc neither key", R"({"b":1,"a":2})", nullptr, SettingsPresence::Found,
       "kiv.env_managers.vcc_settings_schema_unexpected", SettingsPresence::NotFound,
       {{"kiv.env_managers.vcc_settings_schema_unexpected", DiagnosticSeverity::Warning}}},
      {"vcc list is not a list", R"({"userProjects":"C:\\x"})", nullptr, SettingsPresence::Found, std::nullopt,
       SettingsPresence::NotFound, {{"kiv.env_managers.vcc_settings_schema_unexpected", DiagnosticSeverity::Warning}}},
      {"alcom not json", nullptr, "nope", SettingsPresence::NotFound, std::nullopt, SettingsPresence::Found,
       {{"kiv.env_managers.manager_settings_read_failed", DiagnosticSeverity::Warning}}},
      {"alcom without projects", nullptr, R"({"x":[]})", SettingsPresence::NotFound, std::nullopt,
       SettingsPresence::Found, {{"kiv.env_managers.alcom_projects_not_recognized", DiagnosticSeverity::Warning}}},
      {"vcc not utf8", "{\"userProjects\":[\"\xff\"]}", nullptr, SettingsPresence::ReadFailed,
       "kiv.env_managers.vcc_settings_read_failed", SettingsPresence::NotFound,
       {{"kiv.env_managers.vcc_settings_read_failed", DiagnosticSeverity::Error}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A null text leaves the file out, but its path is still passed below, so the reader meets a
    // path without a file and not an empty list of paths.
    if (c.vcc) write_file(dir / "vcc.json", c.vcc);
    if (c.alcom) write_file(dir / "alcom.json", c.alcom);
    orchestrator::FakeClock clock;
    const auto snapshot = build_environment_managers_snapshot({dir / "vcc.json"}, {dir / "alcom.json"}, {}, clock);
    EXPECT_EQ(snapshot.vcc.presence, c.vcc_presence);
    EXPECT_EQ(snapshot.vcc.error_code, c.vcc_error);
    EXPECT_EQ(snapshot.alcom.presence, c.alcom_presence);
    EXPECT_EQ(snapshot.alcom.error_code, std::nullopt);
    // Only code and severity are compared, because the detail texts contain the path of the
    // temporary folder, which differs from case to case.
    std::vector<std::pair<std::string, DiagnosticSeverity>> codes;
    for (const auto& d : snapshot.diagnostics) codes.emplace_back(d.code, d.severity);
    EXPECT_EQ(codes, c.codes);
    // No case lists a usable project, so a broken settings file must not lead to a half-read one.
    EXPECT_TRUE(snapshot.projects.empty());
  }
  TempDir dir;
  write_file(dir / "vcc.json", R"({"b":1,"a":2})");
  Diagnostics diagnostics;
  // Calls the reader alone to check the full text of the message. The file has b before a, so
  // "keys: a, b" shows that the keys are sorted.
  read_vcc_settings({dir / "vcc.json"}, diagnostics);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].detail,
            (dir / "vcc.json").string() + ": neither userProjects nor localProjectFolders present; keys: a, b");
}

TEST(EnvironmentManagers, EditorsAreClassifiedAndSorted) {
  TempDir dir;
  const fs::path root = dir / "Editors";
  // Created in an order that differs from the expected one. The set holds the production target,
  // both migration sources, a version with a c1 suffix and a name that is no version.
  for (const char* name : {"2022.3.6f1", "2019.4.31f1", "2022.3.22f1c1", "2022.3.22f1", "not-a-version"}) {
    // The Editor subfolder is what makes a version folder count as an installed editor.
    fs::create_directories(root / name / "Editor");
  }
  fs::create_directories(root / "2021.3.1f1");  // no Editor folder: not an editor
  orchestrator::FakeClock clock;
  // The first root does not exist. It is still reported among the editor roots, but it causes no
  // diagnostic and does not keep the second root from being searched.
  const auto snapshot = build_environment_managers_snapshot({}, {}, {dir / "missing-root", root}, clock);

  std::vector<std::string> versions;
  for (const auto& editor : snapshot.editors) versions.push_back(editor.version);
  // Sorted by classification first: the production target, then the migration sources, then other
  // versions. Sorting by version alone could not put 2022.3.22f1 directly before 2019.4.31f1 and
  // 2022.3.6f1 after it.
  EXPECT_EQ(versions, (std::vector<std::string>{"2022.3.22f1", "2019.4.31f1", "2022.3.6f1", "2022.3.22f1c1"}));
  // 2022.3.22f1c1 differs from the production target only by its suffix, yet it does not count as
  // the target. It is flagged as the China distribution and gets a guidance code of its own.
  EXPECT_EQ(snapshot.editors[3].classification, UnityVersionClassification::OtherUnityVersion);
  EXPECT_TRUE(snapshot.editors[3].china_distribution);
  EXPECT_EQ(snapshot.editors[3].guidance_code, "kiv.env_managers.editor_china_distribution");
  // The path is that of the version folder, not of the Editor folder inside it.
  EXPECT_EQ(snapshot.editors[0].path, (root / "2022.3.22f1").string());
  EXPECT_EQ(snapshot.editor_roots, (std::vector<std::string>{(dir / "missing-root").string(), root.string()}));
  // Just one diagnostic: the folder without an Editor subfolder and the missing root are both
  // passed over silently, and only the unreadable name is reported.
  ASSERT_EQ(snapshot.diagnostics.size(), 1u);
  EXPECT_EQ(snapshot.diagnostics[0].code, "kiv.env_managers.editor_entry_unparseable");
  EXPECT_EQ(snapshot.diagnostics[0].detail,
            (root / "not-a-version").string() + ": editor directory name is not a complete version string");
}

TEST(EnvironmentManagers, LocalProjectFoldersAndUnparseableVersions) {
  TempDir dir;
  // The version line has a key but no value, although the line after it holds a complete version.
  // The reader must not fall back to that one.
  make_vpm_project(dir / "Local" / "A", "m_EditorVersion: ");
  make_vpm_project(dir / "Local" / "B", "m_EditorVersion: 2019.4.31f1");
  // A folder without marker files is reported, while the plain file next to it is ignored without
  // a diagnostic.
  fs::create_directories(dir / "Local" / "NoMarkers");
  write_file(dir / "Local" / "file.txt", "not a project");
  // The surrounding text adds no quotes, so json_path has to deliver each path as a complete JSON
  // string, with its backslashes escaped.
  write_file(dir / "vcc.json", R"({"localProjectFolders":[)" + json_path(dir / "Local") + ", " +
                                   json_path(dir / "NoSuch") + "]}");
  orchestrator::FakeClock clock;
  const auto snapshot = build_environment_managers_snapshot({dir / "vcc.json"}, {}, {}, clock);

  EXPECT_EQ(snapshot.vcc.projects_source, "localProjectFolders");
  // Project A has both marker files and is kept even though its version cannot be read; its
  // version is then empty and a diagnostic explains why. NoMarkers does not become a project.
  ASSERT_EQ(snapshot.projects.size(), 2u);
  EXPECT_EQ(snapshot.projects[0].path, (dir / "Local" / "A").string());
  EXPECT_EQ(snapshot.projects[0].unity_version, std::nullopt);
  EXPECT_EQ(snapshot.projects[1].unity_classification, UnityVersionClassification::MigrationSource);

  // The folder's own entries come in listing order; the missing folder last.
  std::set<std::string> details;
  // A set makes the comparison independent of the order in which the file system lists the
  // folder's entries.
  for (const auto& d : snapshot.diagnostics) details.insert(d.code + " " + d.detail);
  // The missing folder's detail carries the system's text (Wine reports a
  // missing path there, Windows a missing file).
  const std::string missing = "kiv.env_managers.project_path_missing " + (dir / "NoSuch").string() + ": ";
  // Only the fixed beginning of this entry can be compared exactly; the rest is checked as one of
  // the system's texts for a missing file.
  const auto found = std::find_if(details.begin(), details.end(),
                                  [&](const std::string& detail) { return detail.starts_with(missing); });
  ASSERT_NE(found, details.end());
  EXPECT_TRUE(test_support::is_missing_file_os_text(found->substr(missing.size()))) << *found;
  // Taken out once checked, so that the remaining entries can be compared exactly and an
  // unexpected further diagnostic would show up.
  details.erase(found);
  EXPECT_EQ(details, (std::set<std::string>{
                         "kiv.env_managers.project_version_unparseable " + (dir / "Local" / "A").string() +
                             ": ProjectVersion.txt does not contain a complete version string: ",
                         "kiv.env_managers.project_markers_incomplete " + (dir / "Local" / "NoMarkers").string() +
                             ": missing vpm-manifest.json or a parseable ProjectVersion.txt"}));
  // The set has lost the order, so the one position that is certain is checked on the original
  // list: NoSuch is the second folder in the settings and is handled after all entries of Local.
  EXPECT_EQ(snapshot.diagnostics.back().code, "kiv.env_managers.project_path_missing");
}

}  // namespace
}  // namespace kiv::project_manager
