/*
 * Checks the written JSON of environment check items, manager snapshots and project markers, and
 * the text names of the play setup enumerations. The records are filled in memory and compared as
 * whole strings, so key order, null members and default values are all fixed by the expected text.
 * The marker writer can also fail, which is tested with a path that is not UTF-8, and one play
 * setup enumeration is read back from text as well.
 */
#include "orchestrator/records/environment_records.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "orchestrator/records/managed_project_marker.hpp"
#include "orchestrator/records/play_setup_ids.hpp"

namespace kiv::orchestrator {
namespace environment_records_test {

// The schema version is not set here, yet 1 is written, so it comes from the record's default.
TEST(EnvironmentCheckItem, WritesSixKeysWithNullErrorCodeAndFactsInInsertionOrder) {
  EnvironmentCheckItemV1 item;
  item.check_id = "disk_space";
  item.zone = CheckZone::Create;
  item.presence = CheckPresence::Detected;
  item.facts = json::Value::object();
  // "zeta" goes in before "alpha" on purpose: a writer that sorted its keys would give the reverse
  // order and fail the comparison.
  item.facts["zeta"] = 1;
  item.facts["alpha"] = json::Value::array();
  EXPECT_EQ(json::to_compact(item),
            R"({"schemaVersion":1,"checkId":"disk_space","zone":"create","presence":"detected",)"
            R"("errorCode":null,"facts":{"zeta":1,"alpha":[]}})");

  // The same item is reused, so only the presence, error code and facts differ from the first
  // text.
  item.presence = CheckPresence::DetectionFailed;
  item.error_code = "kiv.env.read_failed";
  item.facts = nullptr;  // facts are copied whatever they hold
  EXPECT_EQ(json::to_compact(item),
            R"({"schemaVersion":1,"checkId":"disk_space","zone":"create","presence":"detection_failed",)"
            R"("errorCode":"kiv.env.read_failed","facts":null})");
}

// Absent members stay in the text as null and empty lists as [], so a consumer finds the same keys
// in every state of a record.
TEST(ManagerRecords, EveryKeyIsWrittenAndAbsentValuesAreNull) {
  // A default value already stands for a manager that was not found, with no paths and no error.
  VccCapability vcc;
  EXPECT_EQ(json::to_compact(vcc),
            R"({"presence":"not_found","settingsPath":null,"projectsSource":null,"userProjects":[],)"
            R"("localProjectFolders":[],"errorCode":null})");

  // The two associations are written in the order they were given, not sorted or merged.
  ProjectFinding project{"D:/p", {ProjectAssociation::AlcomRegistered, ProjectAssociation::VccRegistered},
                         std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_compact(project),
            R"({"path":"D:/p","associations":["alcom_registered","vcc_registered"],)"
            R"("unityVersion":null,"unityClassification":null})");

  // The vcc, alcom, projects and editor root members are left untouched, so the expected text also
  // fixes the defaults of a fresh snapshot. The two manager objects differ in keys: vcc has
  // projectsSource and localProjectFolders, where alcom has topLevelKeys.
  EnvironmentManagersSnapshotV01 snapshot;
  snapshot.captured_at = "2024-01-02T03:04:05.006Z";
  snapshot.production_target = "2022.3.22f1";
  snapshot.migration_sources = {"2019.4.31f1", "2022.3.6f1"};
  snapshot.editors.push_back({"2022.3.22f1c1", UnityVersionClassification::OtherUnityVersion, true,
                              "kiv.env_managers.editor_china_distribution", "E:/2022.3.22f1c1"});
  snapshot.diagnostics.push_back({"kiv.env_managers.project_path_missing", DiagnosticSeverity::Warning, "x"});
  EXPECT_EQ(json::to_compact(snapshot),
            R"({"schemaVersion":"kiv.environment-managers-snapshot/v0.1","capturedAt":"2024-01-02T03:04:05.006Z",)"
            R"("productionTarget":"2022.3.22f1","migrationSources":["2019.4.31f1","2022.3.6f1"],"editorRoots":[],)"
            R"("editors":[{"version":"2022.3.22f1c1","classification":"other_unity_version","chinaDistribution":true,)"
            R"("guidanceCode":"kiv.env_managers.editor_china_distribution","path":"E:/2022.3.22f1c1"}],)"
            R"("vcc":{"presence":"not_found","settingsPath":null,"projectsSource":null,"userProjects":[],)"
            R"("localProjectFolders":[],"errorCode":null},"alcom":{"presence":"not_found","settingsPath":null,)"
            R"("topLevelKeys":[],"userProjects":[],"errorCode":null},"projects":[],)"
            R"("diagnostics":[{"code":"kiv.env_managers.project_path_missing","severity":"warning","detail":"x"}]})");

  // Here the schema version is passed in by hand, unlike in the snapshot above, which supplies its
  // own.
  ManagerApps apps{std::string(kManagerAppsSchemaVersion), "t",
                   {{"unity_hub", ManagerAppPresence::Found, "C:/Hub.exe"},
                    {"vcc", ManagerAppPresence::Unknown, std::nullopt}}};
  EXPECT_EQ(json::to_compact(apps),
            R"({"schemaVersion":"kiv.manager-apps/v0.1","capturedAt":"t","apps":[)"
            R"({"component":"unity_hub","presence":"found","path":"C:/Hub.exe"},)"
            R"({"component":"vcc","presence":"unknown","path":null}]})");
}

// The marker is indented by two spaces and ends at the closing brace, without a line feed.
TEST(ManagedProjectMarker, PrettyTextAndUnwritableRoot) {
  auto text = write_managed_project_marker("proj-import-Avatar", "/home/ana/Avatar");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "{\n  \"id\": \"proj-import-Avatar\",\n  \"root\": \"/home/ana/Avatar\"\n}");
#ifndef _WIN32
  // Windows paths are UTF-16, so only a POSIX path can hold bytes that are not UTF-8.
  auto refused = write_managed_project_marker("x", std::filesystem::path("/home/\xFF"));
  // The byte 0xFF never occurs in UTF-8, so the root cannot be written as JSON text and the writer
  // returns an error instead of a marker.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
#endif
}

// Names of several words are joined with hyphens, unlike the underscores of the other records in
// these tests, and the same spelling is used for reading.
TEST(PlaySetupIds, KebabCaseNamesInDeclarationOrder) {
  EXPECT_EQ(to_string(PlayDeviceId::Wmr), "wmr");
  EXPECT_EQ(to_string(PlayDeviceId::OtherHeadset), "other-headset");
  EXPECT_EQ(to_string(PlayConnectionId::WmrSteamvr), "wmr-steamvr");
  EXPECT_EQ(to_string(PlayConnectionId::SteamvrOther), "steamvr-other");
  EXPECT_EQ(to_string(HeadsetStore::Viveport), "viveport");
  auto device = json::from_value<PlayDeviceId>(json::Value("steam-frame"));
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, PlayDeviceId::SteamFrame);
  // "wmr-steamvr" is a valid connection name, but each enumeration accepts its own names only.
  EXPECT_FALSE(json::from_value<PlayDeviceId>(json::Value("wmr-steamvr")));
}

}  // namespace
}  // namespace kiv::orchestrator
