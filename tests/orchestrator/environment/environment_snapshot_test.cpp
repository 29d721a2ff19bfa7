/*
 * Builds the whole environment snapshot twice, once on a furnished temp folder tree with a
 * registry fixture, a listening socket and a runnable tool, and once on a machine with nothing
 * installed. Each test fills an observer with defaults, a process runner, a settings reader and a
 * clock, then compares every item with a complete expected list, so that the order of the checks
 * is tested too. The stub reader and the clock share one call counter, through which the clock
 * sees whether the reader has already been asked. The helpers turn one expected text with
 * placeholders into the paths of the current system and temp folder.
 */
#include "orchestrator/environment/environment_snapshot.hpp"

#include <gtest/gtest.h>

#include "machine_fixture.hpp"
#include "platform/registry_fixture.hpp"
#include "support/helper_stand_in.hpp"
#include "support/loopback_server.hpp"

namespace kiv::orchestrator {
namespace environment_snapshot_test {

namespace fs = std::filesystem;
using testing::fake_environment;

// The Creator Companion settings reader for these tests: one registered
// project, and a record of when it was asked.
class StubVccSettingsReader final : public VccSettingsReader {
 public:
  // Mutable because the interface method is const, and public because LastReadClock reads it.
  mutable int calls = 0;
  VccCapability read_vcc_settings(const std::vector<fs::path>& candidates,
                                  std::vector<ManagerDiagnostic>&) const override {
    // Counted before anything is looked at, so a call that finds no settings counts as well. The
    // bare machine relies on this: its clock expects one call too.
    ++calls;
    VccCapability found;
    // Only the first candidate is looked at, and the empty list has to be ruled out before
    // indexing. If the file is missing, the result keeps its default presence, which the bare
    // machine test expects to show as not_detected.
    if (!candidates.empty() && fs::exists(candidates[0])) {
      found.presence = SettingsPresence::Found;
      found.settings_path = candidates[0].string();
      found.projects_source = "userProjects";
      // One project and no folders: the snapshot shows this as registeredProjects 1 and
      // registeredFolders 0.
      found.user_projects = {"/projects/avatar"};
    }
    return found;
  }
};

// A clock that checks it is read after the last probe.
class LastReadClock final : public Clock {
 public:
  // Only a reference is kept, so the reader has to outlive every reading of the clock. The tests
  // hold the reader in a shared pointer of their own and in the observer.
  explicit LastReadClock(const StubVccSettingsReader& reader) : reader_(reader) {}
  std::string format_now_rfc3339_millis() const override {
    // The count must be exactly one: zero means the time was taken too early, two means the reader
    // was asked again. A test that builds a second snapshot therefore needs a fresh reader.
    EXPECT_EQ(reader_.calls, 1) << "capturedAt read before the last probe";
    return "2024-05-06T07:08:09.010Z";
  }

 private:
  const StubVccSettingsReader& reader_;
};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" in "aba" gives "aabaa" and ends. The searched text must not be
// empty, since an empty text is found at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// A JSON text whose "$ROOT/..." texts name places of the tree: spelled as the
// system spells paths (backslashes on Windows) and escaped for JSON.
std::string at_root(std::string json_text, const std::string& root) {
  // This runs before the root is put in, so the root's own characters stay untouched. The literal
  // stands for two backslashes, which JSON reads as one: $ROOT/Steam becomes $ROOT\\Steam in the
  // text. Every slash is changed, not only those after $ROOT, so the text must not hold slashes
  // with another meaning.
  if (common::native_paths_are_windows()) json_text = replace_all(json_text, "/", "\\\\");
  // Writing the root as a JSON text escapes its backslashes and quotes. The next line cuts off the
  // first and last character, the enclosing quotes, because the placeholder already stands inside
  // a quoted text.
  const std::string quoted = testing::json_text(root);
  return replace_all(json_text, "$ROOT", quoted.substr(1, quoted.size() - 2));
}

// The disk figures change from run to run: keep their presence, not their value.
json::Value without_disk_figures(json::Value snapshot) {
  for (auto& item : snapshot["items"]) {
    // An item without figures, as after a failed detection, is left as it is and then differs from
    // the expected text. disk_space occurs once in each zone, so the loop must not stop at the
    // first match.
    if (item["checkId"] == "disk_space" && item["facts"].contains("freeBytes")) {
      EXPECT_TRUE(item["facts"]["freeBytes"].is_number_unsigned());
      EXPECT_TRUE(item["facts"]["totalBytes"].is_number_unsigned());
      // Zero is what the expected text holds in both disk_space items.
      item["facts"]["freeBytes"] = 0;
      item["facts"]["totalBytes"] = 0;
    }
  }
  return snapshot;
}

// The machine is laid out so that most finds need more than the first place looked at: VRChat lies
// in the second Steam library, and the Oculus folder is the second of its two candidates.
TEST(EnvironmentSnapshot, FixtureMachineGivesTheWholeSnapshot) {
  test::TempTree tree;
  const std::string root = common::path_to_utf8(tree.path());
  // Paths joined by hand need the system's own separator, or the facts would mix two spellings and
  // differ from the text made by at_root.
  const std::string sep = common::native_paths_are_windows() ? "\\" : "/";

  // Folders of the machine.
  tree.dir("home");
  tree.dir("Steam/steamapps/common/SteamVR");
  // The file names the Steam folder itself and Lib. The Steam folder is also the install folder
  // from the registry, yet the expected libraryRoots hold it once, giving two entries.
  tree.file("Steam/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root + sep + "Steam\"\n\t}\n"
            "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + root + sep + "Lib\"\n\t}\n}\n");
  tree.file("Lib/steamapps/common/VRChat/VRChat.exe");
  tree.dir("Lib/steamapps/common/PlayStation VR2 App");
  tree.file("Steam/steamapps/common/SteamVR/steamxr_win64.json", R"({"runtime":{"name":"SteamVR"}})");
  tree.dir("programs/Oculus");
  // Within the raw string the doubled backslash is JSON escaping, so the driver path is
  // C:\alvr_server. The test does not create that folder: the entry in this file is what the
  // registeredDriver fact comes from.
  tree.file("local/openvr/openvrpaths.vrpath", R"({"external_drivers":["C:\\alvr_server"],"version":1})");
  tree.file("Hub/Unity Hub.exe");
  // The expected list has 2022.3.22f1 before 2019.4.31f1, the reverse of the order by name.
  tree.dir("Editors/2019.4.31f1/Editor");
  tree.dir("Editors/2022.3.22f1/Editor");
  // The content plays no part here, because the stub reader only tests whether the file exists.
  tree.file("local/VRChatCreatorCompanion/settings.json", "{}");
  // The Creator Companion's tool: a script, or on Windows the build's helper
  // program under the tool's name (it answers the same).
  fs::path vrc_get;
  if (common::native_paths_are_windows()) {
    const fs::path helper = test_support::windows_helper_program();
    ASSERT_FALSE(helper.empty());
    vrc_get = tree.dir("bin") / "vrc-get.exe";
    fs::copy_file(helper, vrc_get);
  } else {
    // The leading blanks and the second line are there to be dropped: the expected version is
    // 1.9.1 alone.
    vrc_get = tree.file("bin/vrc-get", "#!/bin/sh\necho '  1.9.1'\necho second line\n");
    // The script is really run by the process runner, so it needs the execute permission.
    fs::permissions(vrc_get, fs::perms::owner_all);
  }

  // Its registry, as a fixture file.
  const fs::path fixture = tree.file("registry.json", at_root(R"({
    "HKLM": {
      "SOFTWARE\\WOW6432Node\\Valve\\Steam": {"values": {"InstallPath": "$ROOT/Steam"}},
      "SOFTWARE\\Khronos\\OpenXR\\1": {"values": {"ActiveRuntime": "$ROOT/Steam/steamapps/common/SteamVR/steamxr_win64.json"}},
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion": {"values": {
        "ProductName": "Windows 10 Pro", "DisplayVersion": "23H2", "CurrentBuildNumber": "22631",
        "InstallDate": {"type": "REG_DWORD", "data": 1700000000}}},
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000": {
        "values": {"DriverDesc": "NVIDIA GeForce RTX 4070"}}
    },
    "HKCU": {
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub": {
        "values": {"DisplayIcon": "\"$ROOT/Hub/Unity Hub.exe\",0"}}
    }
  })", root));
  // Some values reach the snapshot in another form. The DisplayIcon text holds a quoted path
  // followed by ",0", while the expected exe fact is the bare path; InstallDate, a number, appears
  // in no expected fact.
  auto registry = platform::load_registry_fixture(fixture);
  // Stops the test here on a fixture that cannot be loaded, since the registry is dereferenced
  // below.
  ASSERT_TRUE(registry) << registry.error();

  // A network endpoint that accepts.
  test_support::TcpListener listener;
  // Kept as text because it is needed twice: as the endpoint to try and in the expected snapshot.
  const std::string endpoint = listener.endpoint();

  EnvironmentObserver observer;
  observer.defaults = build_environment_defaults(*registry,
                                                 fake_environment({{"HOME", root + sep + "home"},
                                                                   {"LOCALAPPDATA", root + sep + "local"},
                                                                   {"APPDATA", root + sep + "roaming"},
                                                                   {"ProgramFiles", root + sep + "programs"}}),
                                                 native_path_style());
  // These single settings follow the call above because it assigns the defaults as a whole and
  // would overwrite them.
  observer.defaults.unity_editors_root = tree / "Editors";
  observer.defaults.vpm_cli_program = common::path_to_utf8(testing::Machine::native(vrc_get));
  // Replaces the whole list, so the network check depends on the local listener only.
  observer.defaults.reachability_endpoints = {endpoint};
  observer.process_runner = std::make_shared<SystemProcessRunner>();
  auto reader = std::make_shared<StubVccSettingsReader>();
  observer.vcc_settings_reader = reader;
  // The clock must get the same reader object as the observer. With another one the count would
  // stay at zero and the expectation in the clock would fail.
  observer.clock = std::make_shared<LastReadClock>(*reader);

  const json::Value snapshot = environment_snapshot_to_json(build_environment_snapshot(observer));
  // Closed only now: the listener has to accept while the snapshot is being built.
  listener.close();

  std::string expected = replace_all(at_root(R"({"capturedAt":"2024-05-06T07:08:09.010Z","items":[
{"schemaVersion":1,"checkId":"steam","zone":"play","presence":"detected","errorCode":null,"facts":{"path":"$ROOT/Steam","libraryRoots":["$ROOT/Steam/steamapps/common","$ROOT/Lib/steamapps/common"]}},
{"schemaVersion":1,"checkId":"vrchat","zone":"play","presence":"detected","errorCode":null,"facts":{"exe":"$ROOT/Lib/steamapps/common/VRChat/VRChat.exe"}},
{"schemaVersion":1,"checkId":"steamvr","zone":"play","presence":"detected","errorCode":null,"facts":{"root":"$ROOT/Steam/steamapps/common/SteamVR"}},
{"schemaVersion":1,"checkId":"openxr_runtime","zone":"play","presence":"detected","errorCode":null,"facts":{"activeRuntimePath":"$ROOT/Steam/steamapps/common/SteamVR/steamxr_win64.json","runtimeName":"SteamVR"}},
{"schemaVersion":1,"checkId":"oculus_runtime","zone":"play","presence":"detected","errorCode":null,"facts":{"root":"$ROOT/programs/Oculus","searchedCandidates":["$ROOT/local/Oculus","$ROOT/programs/Oculus"]}},
{"schemaVersion":1,"checkId":"pico_runtime","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/PICO Connect","$ROOT/local/Programs/PICO Connect"]}},
{"schemaVersion":1,"checkId":"vive_runtime","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/VIVE"]}},
{"schemaVersion":1,"checkId":"virtual_desktop","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/Virtual Desktop Streamer","$ROOT/local/VirtualDesktop"]}},
{"schemaVersion":1,"checkId":"alvr","zone":"play","presence":"detected","errorCode":null,"facts":{"registeredDriver":"C:\\alvr_server"}},
{"schemaVersion":1,"checkId":"psvr2","zone":"play","presence":"detected","errorCode":null,"facts":{"root":"$ROOT/Lib/steamapps/common/PlayStation VR2 App"}},
{"schemaVersion":1,"checkId":"bigscreen_beyond","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedRoots":["$ROOT/Steam/steamapps/common","$ROOT/Lib/steamapps/common"]}},
{"schemaVersion":1,"checkId":"pimax_runtime","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/Pimax"]}},
{"schemaVersion":1,"checkId":"varjo_runtime","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/Varjo","C:\\Varjo"]}},
{"schemaVersion":1,"checkId":"hp_omnicept","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/HP/HP Omnicept Runtime","$ROOT/programs/HP/HP Omnicept SDK"]}},
{"schemaVersion":1,"checkId":"network","zone":"play","presence":"detected","errorCode":null,"facts":{"reachable":["$ENDPOINT"],"unreachable":[]}},
{"schemaVersion":1,"checkId":"windows","zone":"play","presence":"detected","errorCode":null,"facts":{"productName":"Windows 10 Pro","displayVersion":"23H2","build":"22631"}},
{"schemaVersion":1,"checkId":"gpu","zone":"play","presence":"detected","errorCode":null,"facts":{"gpus":["NVIDIA GeForce RTX 4070"]}},
{"schemaVersion":1,"checkId":"disk_space","zone":"play","presence":"detected","errorCode":null,"facts":{"target":"$ROOT/home","freeBytes":0,"totalBytes":0}},
{"schemaVersion":1,"checkId":"unity_hub","zone":"create","presence":"detected","errorCode":null,"facts":{"exe":"$ROOT/Hub/Unity Hub.exe","via":"registry","registryKey":"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub"}},
{"schemaVersion":1,"checkId":"unity_editors","zone":"create","presence":"detected","errorCode":null,"facts":{"root":"$ROOT/Editors","productionTarget":"2022.3.22f1","editors":[
  {"version":"2022.3.22f1","path":"$ROOT/Editors/2022.3.22f1","classification":"production_target","guidanceCode":"kiv.env_managers.editor_production_target"},
  {"version":"2019.4.31f1","path":"$ROOT/Editors/2019.4.31f1","classification":"migration_source","guidanceCode":"kiv.env_managers.editor_migration_source"}]}},
{"schemaVersion":1,"checkId":"vpm","zone":"create","presence":"detected","errorCode":null,"facts":{"embedded":{"library":"kiv-vpm","version":"0.1.0"},"standaloneCli":{"status":"detected","exe":"$ROOT/bin/$VRC_GET","version":"1.9.1"}}},
{"schemaVersion":1,"checkId":"vcc","zone":"create","presence":"detected","errorCode":null,"facts":{"settingsPath":"$ROOT/local/VRChatCreatorCompanion/settings.json","projectsSource":"userProjects","registeredProjects":1,"registeredFolders":0,"diagnostics":[]}},
{"schemaVersion":1,"checkId":"disk_space","zone":"create","presence":"detected","errorCode":null,"facts":{"target":"$ROOT/home","freeBytes":0,"totalBytes":0}}
]})", root), "$ENDPOINT", endpoint);
  // The tool's file name differs by system, vrc-get or vrc-get.exe, so it has a placeholder of its
  // own.
  expected = replace_all(expected, "$VRC_GET", common::path_to_utf8(vrc_get.filename()));
  auto expected_value = json::parse(expected);
  ASSERT_TRUE(expected_value) << expected_value.error().to_string();
  // Both sides go through the same writer, so the line breaks and blanks of the expected text do
  // not matter, and a failure shows as a difference between lines.
  EXPECT_EQ(json::write_pretty(without_disk_figures(snapshot)), json::write_pretty(*expected_value));
}

// With an empty registry and none of the folders created, every check must still give an item. Two
// results are not plain absences: disk_space fails because the home folder it measures does not
// exist, and vpm stays detected although the command line tool is missing.
TEST(EnvironmentSnapshot, BareMachineStillAnswersEveryCheckInOrder) {
  test::TempTree tree;
  EnvironmentObserver observer;
  observer.defaults = build_environment_defaults(std::make_shared<platform::EmptyRegistrySource>(),
                                                 fake_environment({{"HOME", (tree / "home").string()}}),
                                                 PathStyle::Posix);
  observer.defaults.reachability_endpoints.clear();
  // Names a file that is never created, so the real process runner has nothing to start.
  observer.defaults.vpm_cli_program = (tree / "no-vrc-get").string();
  observer.process_runner = std::make_shared<SystemProcessRunner>();
  auto reader = std::make_shared<StubVccSettingsReader>();
  observer.vcc_settings_reader = reader;
  observer.clock = std::make_shared<LastReadClock>(*reader);

  const EnvironmentSnapshot snapshot = build_environment_snapshot(observer);
  std::vector<std::string> items;
  for (const auto& item : snapshot.items) {
    // Joins the three fields into one text, such as "steam:play:not_detected", so that a single
    // comparison covers order, zone and presence.
    items.push_back(item.check_id + ":" + std::string(to_string(item.zone)) + ":" +
                    std::string(to_string(item.presence)));
  }
  EXPECT_EQ(items, (std::vector<std::string>{
                       "steam:play:not_detected", "vrchat:play:not_detected", "steamvr:play:not_detected",
                       "openxr_runtime:play:not_detected", "oculus_runtime:play:not_detected",
                       "pico_runtime:play:not_detected", "vive_runtime:play:not_detected",
                       "virtual_desktop:play:not_detected", "alvr:play:not_detected", "psvr2:play:not_detected",
                       "bigscreen_beyond:play:not_detected", "pimax_runtime:play:not_detected",
                       "varjo_runtime:play:not_detected", "hp_omnicept:play:not_detected",
                       "network:play:not_detected", "windows:play:not_detected", "gpu:play:not_detected",
                       "disk_space:play:detection_failed", "unity_hub:create:not_detected",
                       "unity_editors:create:not_detected", "vpm:create:detected", "vcc:create:not_detected",
                       "disk_space:create:detection_failed"}));
  EXPECT_EQ(snapshot.captured_at, "2024-05-06T07:08:09.010Z");

  // Observed afresh on every call: a runtime installed in between shows.
  tree.dir("home/alvr");
  // Index 8 is alvr, counting from steam as 0 in the list above. A check added before it moves
  // this index.
  EXPECT_EQ(observe_environment_zone(observer, CheckZone::Play)[8].presence, CheckPresence::Detected);
}

}  // namespace
}  // namespace kiv::orchestrator
