// The application, environment, overlay and task methods of the provider
// binary, driven through pipes as the front end drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/time/task_id.hpp"
#include "serving_provider.hpp"
#include "support/pe_version_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_tree.hpp"
#include "support/build_paths.hpp"

namespace application_routes_test {

using namespace std::chrono_literals;
using kiv::json::Value;

using Provider = kiv::test::EnvironmentProvider;

// The "kind@state" of each event payload.
std::vector<std::string> event_kinds(const std::vector<Value>& events) {
  std::vector<std::string> kinds;
  // Both fields must be strings, or the conversion throws and fails the test. The order of the
  // events is kept, so callers compare sequence as well as content.
  for (const Value& event : events) kinds.push_back(event["kind"].get<std::string>() + "@" +
                                                    event["state"].get<std::string>());
  return kinds;
}

TEST(ProviderApplicationRoutes, ApplicationSnapshotOnAFreshDatabase) {
  kiv::test_support::TempDir dir;
  // The database file does not exist yet, which is why both revisions in the expected answer are
  // 0.
  Provider provider(dir.path() / "tasks.db");
  // The program's entry builds the environment and Unity-licence services
  // and nothing else.
  const std::vector<std::pair<const char*, bool>> table = {
      {"task.list", true}, {"environment.getSnapshot", true}, {"environment.checkNetwork", true},
      {"environment.testWebsites", true}, {"environment.observeGameWindow", true},
      {"environment.inspectManagerApps", true}, {"environment.observePlay", true},
      {"tools.observeConnection", true}, {"tools.actConnection", true}, {"tools.observeInstaller", true},
      {"tools.actInstaller", true}, {"environment.startPlay", true}, {"environment.stopPlay", true},
      {"environment.planDeployment", true}, {"environment.executeDeployment", true},
      {"environment.verifyEditor", true}, {"demo.task", true}, {"overlay.snapshot", false},
      {"inspection.queries", false}, {"inspection.requestRun", false}, {"production.useCase", false},
      {"production.recipes", false}, {"recipe.exportProjectDraft", false}, {"dependencies.queries", false},
      {"catalog.ingestLibraryPage", false}, {"catalog.ingestOrdersPage", false},
      {"catalog.beginLibrarySync", false}, {"catalog.finishLibrarySync", false},
      {"catalog.librarySyncStatus", false}, {"library.beginDownload", false}, {"library.observeDownload", false},
      {"library.downloadStatus", false}, {"library.list", false}, {"catalog.searchProducts", false},
      {"catalog.enrichmentQueue", false}, {"catalog.beginEnrichment", false}, {"catalog.observeProduct", false},
      {"library.importFolders", false}, {"library.entryMetadata", false}, {"library.updateEntryMetadata", false},
      {"library.removeLocalEntries", false}, {"library.removalPreview", false}, {"library.removeFiles", false},
      {"library.removalStatus", false}, {"library.pendingRemovals", false}, {"library.resolveRemoval", false},
      {"recipeDraft.selectionStatus", false}, {"recipeDraft.materialsForLine", false},
      {"recipeDraft.legacyCensus", false}, {"recipeDraft.migrateLegacy", false}, {"library.productFiles", false},
      {"recipeDraft.list", false}, {"recipeDraft.get", false}, {"recipeDraft.save", false},
      {"recipeDraft.addSelection", false}, {"project.import-copy", false}, {"project.setNote", false},
      {"packages.query", false}, {"packages.listRepos", false}, {"packages.packageCatalog", false},
      {"packages.removeOps", false}, {"packages.installOps", false}, {"packages.registerOps", false},
      {"packages.repoOps", false}, {"packages.createOps", false}, {"packages.repoCatalogOps", false},
      {"packages.templatesOps", false}, {"packages.repoLifecycleOps", false},
      {"environment.listPlaySetups", true}, {"environment.getScenarioSop", true},
      {"environment.checkScenarioEnvironment", true}, {"library.importPaths", false},
      {"library.removeCards", false}, {"yox.production", false}, {"terms.getProduct", false},
      {"terms.checkUse", false}, {"terms.refreshProduct", false}, {"terms.refreshLibrary", false},
      {"environment.unityLicense", true}, {"environment.checkUnityLicense", false}};
  // Guards the table against an entry lost or added by accident, before the much longer text
  // comparison below.
  ASSERT_EQ(table.size(), 80u);
  std::string operations;
  for (const auto& [id, available] : table) {
    // Puts a comma before each object but the first. The ids hold no characters that JSON would
    // need escaped, so they are joined in as they are.
    if (!operations.empty()) operations += ",";
    operations += std::string(R"({"operationId":")") + id + R"(","availability":")" +
                  (available ? "available" : "unavailable") + "\"}";
  }
  // The comparison is on exact text, so the order of the operations counts as well as their
  // availability. call gives the whole envelope with requestId and ok, where answer, used by the
  // other tests, gives the value or the error inside it. The unknown parameter "x" changes nothing
  // in the answer.
  EXPECT_EQ(kiv::json::write_compact(provider.call("a1", "application.getSnapshot", R"(,"params":{"x":1})")),
            R"({"contractVersion":"0.1","requestId":"a1","ok":true,"value":{"contractVersion":"0.1","revision":0,)"
            R"("capabilities":{"revision":0,"operations":[)" + operations + "]}}}");
  provider.finish();
}

TEST(ProviderApplicationRoutes, TaskMethodsReplayAndConflict) {
  kiv::test_support::TempDir dir;
  Provider provider(dir.path() / "tasks.db");
  // The task id is derived from the command id, so the test can name the task before the provider
  // has created it.
  const std::string demo = kiv::orchestrator::command_task_id("demo-", "d1");

  // Without params there is no task id to look up, and that is answered as a task not found rather
  // than as invalid parameters.
  EXPECT_EQ(provider.answer("g0", "task.get")["code"], "kiv.task.not_found");
  // The command id must be a non-empty string that stands beside "params": a number, an empty
  // string and an id placed inside "params" are each refused, and no task is started.
  for (const char* extra : {R"(,"commandId":5)", R"(,"commandId":"")", R"(,"params":{"commandId":"d1"})"}) {
    EXPECT_EQ(provider.answer("s0", "task.startDemo", extra)["code"], "kiv.demo.invalid_command") << extra;
  }

  // Started once; the same command again answers the same task without a
  // new acceptance. Every line steps the demo task before it is answered;
  // an event written after a response is read with the next answer.
  EXPECT_EQ(provider.answer("s1", "task.startDemo", R"(,"commandId":"d1")")["task"]["taskId"], demo);
  const Value again = provider.answer("s2", "task.startDemo", R"(,"commandId":"d1")");
  EXPECT_EQ(again["task"]["taskId"], demo);
  EXPECT_EQ(again["task"]["state"], "preparing");
  // Two start requests gave a single acceptance. The step to "preparing" happened before the
  // second answer, which is why that answer already shows the new state.
  EXPECT_EQ(event_kinds(provider.take_events()),
            (std::vector<std::string>{"task.accepted@queued", "task.stateChanged@preparing"}));

  // Cancellation: requested, its replay, a second request, conflicts.
  const std::string params = R"(,"params":{"taskId":")" + demo + R"("})";
  // This line first steps the task from "preparing" to "running" and then records the request, so
  // the answer reports "running". The event of the request itself follows the response and is
  // therefore missing from the list checked just below.
  const Value first = provider.answer("c1", "task.requestCancellation", R"(,"commandId":"k1")" + params);
  EXPECT_EQ(first["outcome"], "requested");
  EXPECT_EQ(first["state"], "running");
  EXPECT_EQ(event_kinds(provider.take_events()), (std::vector<std::string>{"task.stateChanged@running"}));
  // The next line completes the demo task as cancelled; the replay answers
  // the first result unchanged, without an event of its own.
  EXPECT_EQ(provider.answer("c2", "task.requestCancellation", R"(,"commandId":"k1")" + params), first);
  // The first of these events belongs to the request made as "c1"; it was written after that
  // response and is read with this answer.
  EXPECT_EQ(event_kinds(provider.take_events()),
            (std::vector<std::string>{"task.cancellationRequested@running", "task.completed@cancelled"}));
  // A new command id is no replay, so it is judged by the task's present state, which is already
  // final.
  EXPECT_EQ(provider.answer("c3", "task.requestCancellation", R"(,"commandId":"k2")" + params)["outcome"],
            "already_terminal");
  // The id "k1" is bound to the parameters it was first used with. The same id for another task is
  // a conflict, and the unknown task "other" is not what gets reported.
  const Value conflict =
      provider.answer("c4", "task.requestCancellation", R"(,"commandId":"k1","params":{"taskId":"other"})");
  EXPECT_EQ(conflict["code"], "kiv.command.id_conflict");
  EXPECT_EQ(conflict["category"], "conflict");
  EXPECT_EQ(conflict["messageKey"], "errors.provider.persistence");
  // The id "k3" has not been used, so here the unknown task is what the answer reports.
  EXPECT_EQ(provider.answer("c5", "task.requestCancellation", R"(,"commandId":"k3","params":{"taskId":"none"})")["code"],
            "kiv.task.not_found");
  // A request on a finished task, a conflict and an unknown task leave no events behind.
  EXPECT_TRUE(provider.take_events().empty());

  const Value listed = provider.answer("l1", "task.list");
  // One task, although the command "d1" was sent twice.
  ASSERT_EQ(listed["tasks"].size(), 1u);
  // Matches the five events read above: accepted, preparing, running, cancellation requested and
  // completed. Replays and refused commands have not raised the revision.
  EXPECT_EQ(listed["revision"], 5);
  EXPECT_EQ(provider.answer("g1", "task.get", R"(,"params":{"taskId":")" + demo + R"("})")["state"], "cancelled");
  provider.finish();
}

TEST(ProviderApplicationRoutes, VerifyEditorAndOverlayCheckTheirParams) {
  kiv::test_support::TempDir dir;
  Provider provider(dir.path() / "tasks.db");
  // The faults in turn: no params, params that are not an object, no path, a path of the wrong
  // type, an extra key beside a good path, and a wrong key. All six must give the same error.
  for (const std::string& extra :
       {std::string(), std::string(R"(,"params":"x")"), std::string(R"(,"params":{})"),
        std::string(R"(,"params":{"path":5})"),
        std::string(R"(,"params":{"path":"/e","x":1})"), std::string(R"(,"params":{"other":"/e"})")}) {
    const Value error = provider.answer("v", "environment.verifyEditor", extra);
    // Compared as complete text, so an additional member such as a reason would fail here. The
    // correlation id is "corr-" followed by the request id "v".
    EXPECT_EQ(kiv::json::write_compact(error),
              R"({"contractVersion":"0.1","code":"kiv.environment.invalid_params","category":"validation",)"
              R"("messageKey":"errors.environment.invalidParams","recoverable":true,"retryable":false,"correlationId":"corr-v"})")
        << extra;
  }
  // An empty path is refused as every path fault is: with its reason.
  Value empty = provider.answer("v", "environment.verifyEditor", R"(,"params":{"path":""})");
  EXPECT_EQ(empty["code"], "kiv.environment.invalid_params") << empty.dump();
  // An empty string has the right shape and fails only as a path, so this error carries a reason,
  // which the shape errors above do not.
  EXPECT_EQ(empty["params"]["reason"], "\"path\" is empty") << empty.dump();
  // A well-formed path without an editor behind it is no error: the call succeeds and the verdict
  // in its value says "refused".
  const Value refused = provider.answer("v2", "environment.verifyEditor", R"(,"params":{"path":"/no/editor"})");
  EXPECT_EQ(refused["verdict"], "refused");

  // A generated Editor folder is read through its executable's version resource.
  const std::filesystem::path editor = dir.path() / "2022.3.22f1c1";
  // The version sits in the generated executable, whose resource is what the check reads; nothing
  // else of an editor installation is needed.
  kiv::test_support::write_text(editor / "Editor" / "Unity.exe",
                                kiv::test_support::build_editor_executable("2022.3.22f1c1", "2022.3.22.1"));
  // The path given is the inner "Editor" folder, and the executable is expected directly inside
  // it.
  const Value verified = provider.answer(
      "v3", "environment.verifyEditor", R"(,"params":{"path":")" + (editor / "Editor").string() + R"("})");
  EXPECT_EQ(verified["verdict"], "verified") << verified.dump();
  EXPECT_EQ(verified["version"], "2022.3.22f1c1");
  EXPECT_EQ(verified["exePath"], (editor / "Editor" / "Unity.exe").string());
  // Goes with the "c1" at the end of the version, which the reported version keeps.
  EXPECT_EQ(verified["chinaDistribution"], true);

  // Parameters are checked before availability: an unknown key is reported as invalid even though
  // the overlay could not have answered anyway.
  EXPECT_EQ(provider.answer("o1", "overlay.getSnapshot", R"(,"params":{"x":1})")["code"], "kiv.overlay.invalid_params");
  // Missing, empty and even non-object params pass that check, so these three get as far as the
  // unavailable error.
  for (const std::string& extra : {std::string(), std::string(R"(,"params":{})"), std::string(R"(,"params":"x")")}) {
    const Value error = provider.answer("o2", "overlay.getSnapshot", extra);
    EXPECT_EQ(error["code"], "kiv.overlay.unavailable") << extra;
    EXPECT_EQ(error["messageKey"], "errors.overlay.unavailable");
    EXPECT_EQ(error["category"], "unavailable");
  }
  // Method names are case-sensitive: the capital G makes this an unknown method, not an
  // unavailable one.
  EXPECT_EQ(provider.answer("u", "overlay.GetSnapshot")["code"], "kiv.provider.unknown_method");
  EXPECT_EQ(provider.answer("r", "release.openForHandoff", R"(,"params":{"buildId":"b"})")["code"],
            "kiv.release_handoff.unavailable");
  provider.finish();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again: "a" to "aa" turns "aba" into "aabaa". The searched text must not be
  // empty, because an empty one matches at every position and the loop would not end.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

TEST(ProviderApplicationRoutes, EnvironmentSnapshotOfAFixtureMachine) {
  kiv::test::TempTree tree;
  // The root goes into the registry, the environment and the expected answer alike, so the
  // expectations hold wherever the temporary tree lies.
  const std::string root = tree.path().string();
  tree.dir("home");
  tree.dir("Steam/steamapps/common/SteamVR");
  // Names two Steam libraries. VRChat is placed in the second, so it is found only when this list
  // is read and not just the Steam folder itself.
  tree.file("Steam/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root + "/Steam\"\n\t}\n"
            "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + root + "/Lib\"\n\t}\n}\n");
  tree.file("Lib/steamapps/common/VRChat/VRChat.exe");
  // The registry value ActiveRuntime points at this file, and the runtime name in the snapshot
  // comes from its content.
  tree.file("Steam/steamapps/common/SteamVR/steamxr_win64.json", R"({"runtime":{"name":"SteamVR"}})");
  // The runtimes searched for by folder count as detected when a candidate exists. Pimax has a
  // single candidate, while Virtual Desktop is found at the second of its two; Oculus, PICO and
  // the others get no folder and must come out as not detected.
  tree.dir("programs/Pimax");
  tree.dir("local/VirtualDesktop");
  tree.file("Hub/Unity Hub.exe");
  // Two versions so that both classifications appear: 2022.3.22f1 is the production target, and
  // 2023.1.0t2 falls into the Tuanjie family.
  tree.dir("Editors/2022.3.22f1/Editor");
  tree.dir("Editors/2023.1.0t2/Editor");
  // A shell script in place of the real tool; the version it prints, 1.9.1, must reappear under
  // "standaloneCli".
  const auto vrc_get = tree.file("bin/vrc-get", "#!/bin/sh\necho 1.9.1\n");
  // The script has to be executable to be run from PATH.
  std::filesystem::permissions(vrc_get, std::filesystem::perms::owner_all);
  // In this raw string the doubled backslashes are JSON escapes, so each key holds single ones.
  // The DisplayIcon value has quotes around the path and ",0" behind it, and the snapshot must
  // report the bare path.
  const auto fixture = tree.file("registry.json", replace_all(R"({
    "HKLM": {
      "SOFTWARE\\WOW6432Node\\Valve\\Steam": {"values": {"InstallPath": "$ROOT/Steam"}},
      "SOFTWARE\\Khronos\\OpenXR\\1": {"values": {"ActiveRuntime": "$ROOT/Steam/steamapps/common/SteamVR/steamxr_win64.json"}},
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion": {"values": {
        "ProductName": "Windows 11 Home", "DisplayVersion": "24H2", "CurrentBuildNumber": "26100"}},
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000": {
        "values": {"DriverDesc": "AMD Radeon RX 7800 XT"}}
    },
    "HKCU": {
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub": {
        "values": {"DisplayIcon": "\"$ROOT/Hub/Unity Hub.exe\",0"}}
    }
  })", "$ROOT", root));

  // A separate folder for the database keeps it out of the fixture machine's tree.
  kiv::test_support::TempDir dir;
  // The variables replace the places the checks look in with folders of the tree. "bin" comes
  // first in PATH, so the script is found ahead of an installed vrc-get. "roaming" is never
  // created, and the expected answer has VCC as not detected.
  Provider provider(dir.path() / "tasks.db",
                    std::vector<std::string>{"HOME=" + root + "/home", "LOCALAPPDATA=" + root + "/local",
                                             "APPDATA=" + root + "/roaming", "ProgramFiles=" + root + "/programs",
                                             "PATH=" + root + "/bin:/usr/bin:/bin",
                                             "KIV_REGISTRY_FIXTURE=" + fixture.string(),
                                             "KIV_UNITY_EDITORS_ROOT=" + root + "/Editors"});
  Value snapshot = provider.answer("e1", "environment.getSnapshot", R"(,"params":{"ignored":true})");
  // Stops here with the whole answer in the message, because the lines below index into the
  // snapshot and write to it.
  ASSERT_TRUE(snapshot.is_object()) << snapshot.dump();
  EXPECT_TRUE(snapshot["capturedAt"].is_string());
  // The time differs in each run, so after the check of its type it is set to the "T" of the
  // expected text.
  snapshot["capturedAt"] = "T";
  // Whatever the test machine's network and disk are: keep their shape only.
  for (Value& item : snapshot["items"]) {
    if (item["checkId"] == "network") {
      // One site is probed, and it must be in exactly one of the two lists, whether or not the
      // test machine is online.
      const std::size_t listed = item["facts"]["reachable"].size() + item["facts"]["unreachable"].size();
      EXPECT_EQ(listed, 1u);
      item["presence"] = "?";
      item["facts"] = Value::object();
    }
    // The item occurs twice, once in the zone "play" and once in "create", and this branch evens
    // out both. "target" is left alone, so the folder whose disk is measured is still compared.
    if (item["checkId"] == "disk_space") {
      EXPECT_EQ(item["presence"], "detected");
      EXPECT_TRUE(item["facts"]["freeBytes"].is_number_unsigned());
      item["facts"]["freeBytes"] = 0;
      item["facts"]["totalBytes"] = 0;
    }
  }
  // Items are compared in order, those of "play" before those of "create". The candidate
  // "C:\Varjo" stands without $ROOT because it depends on none of the variables set above, and the
  // editors are listed with the higher version first.
  const std::string expected = replace_all(R"({"contractVersion":"0.1","revision":0,"capturedAt":"T","items":[
{"schemaVersion":1,"checkId":"steam","zone":"play","presence":"detected","errorCode":null,"facts":{"path":"$ROOT/Steam","libraryRoots":["$ROOT/Steam/steamapps/common","$ROOT/Lib/steamapps/common"]}},
{"schemaVersion":1,"checkId":"vrchat","zone":"play","presence":"detected","errorCode":null,"facts":{"exe":"$ROOT/Lib/steamapps/common/VRChat/VRChat.exe"}},
{"schemaVersion":1,"checkId":"steamvr","zone":"play","presence":"detected","errorCode":null,"facts":{"root":"$ROOT/Steam/steamapps/common/SteamVR"}},
{"schemaVersion":1,"checkId":"openxr_runtime","zone":"play","presence":"detected","errorCode":null,"facts":{"activeRuntimePath":"$ROOT/Steam/steamapps/common/SteamVR/steamxr_win64.json","runtimeName":"SteamVR"}},
{"schemaVersion":1,"checkId":"oculus_runtime","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/local/Oculus","$ROOT/programs/Oculus"]}},
{"schemaVersion":1,"checkId":"pico_runtime","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/PICO Connect","$ROOT/local/Programs/PICO Connect"]}},
{"schemaVersion":1,"checkId":"vive_runtime","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/VIVE"]}},
{"schemaVersion":1,"checkId":"virtual_desktop","zone":"play","presence":"detected","errorCode":null,"facts":{"root":"$ROOT/local/VirtualDesktop","searchedCandidates":["$ROOT/programs/Virtual Desktop Streamer","$ROOT/local/VirtualDesktop"]}},
{"schemaVersion":1,"checkId":"alvr","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/local/alvr"]}},
{"schemaVersion":1,"checkId":"psvr2","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedRoots":["$ROOT/Steam/steamapps/common","$ROOT/Lib/steamapps/common"]}},
{"schemaVersion":1,"checkId":"bigscreen_beyond","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedRoots":["$ROOT/Steam/steamapps/common","$ROOT/Lib/steamapps/common"]}},
{"schemaVersion":1,"checkId":"pimax_runtime","zone":"play","presence":"detected","errorCode":null,"facts":{"root":"$ROOT/programs/Pimax","searchedCandidates":["$ROOT/programs/Pimax"]}},
{"schemaVersion":1,"checkId":"varjo_runtime","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/Varjo","C:\\Varjo"]}},
{"schemaVersion":1,"checkId":"hp_omnicept","zone":"play","presence":"not_detected","errorCode":null,"facts":{"searchedCandidates":["$ROOT/programs/HP/HP Omnicept Runtime","$ROOT/programs/HP/HP Omnicept SDK"]}},
{"schemaVersion":1,"checkId":"network","zone":"play","presence":"?","errorCode":null,"facts":{}},
{"schemaVersion":1,"checkId":"windows","zone":"play","presence":"detected","errorCode":null,"facts":{"productName":"Windows 11 Home","displayVersion":"24H2","build":"26100"}},
{"schemaVersion":1,"checkId":"gpu","zone":"play","presence":"detected","errorCode":null,"facts":{"gpus":["AMD Radeon RX 7800 XT"]}},
{"schemaVersion":1,"checkId":"disk_space","zone":"play","presence":"detected","errorCode":null,"facts":{"target":"$ROOT/home","freeBytes":0,"totalBytes":0}},
{"schemaVersion":1,"checkId":"unity_hub","zone":"create","presence":"detected","errorCode":null,"facts":{"exe":"$ROOT/Hub/Unity Hub.exe","via":"registry","registryKey":"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub"}},
{"schemaVersion":1,"checkId":"unity_editors","zone":"create","presence":"detected","errorCode":null,"facts":{"root":"$ROOT/Editors","productionTarget":"2022.3.22f1","editors":[
  {"version":"2023.1.0t2","path":"$ROOT/Editors/2023.1.0t2","classification":"tuanjie_family","guidanceCode":"kiv.env_managers.editor_tuanjie_unsupported"},
  {"version":"2022.3.22f1","path":"$ROOT/Editors/2022.3.22f1","classification":"production_target","guidanceCode":"kiv.env_managers.editor_production_target"}]}},
{"schemaVersion":1,"checkId":"vpm","zone":"create","presence":"detected","errorCode":null,"facts":{"embedded":{"library":"kiv-vpm","version":"0.1.0"},"standaloneCli":{"status":"detected","exe":"vrc-get","version":"1.9.1"}}},
{"schemaVersion":1,"checkId":"vcc","zone":"create","presence":"not_detected","errorCode":null,"facts":{"settingsPath":null,"projectsSource":null,"registeredProjects":0,"registeredFolders":0,"diagnostics":[]}},
{"schemaVersion":1,"checkId":"disk_space","zone":"create","presence":"detected","errorCode":null,"facts":{"target":"$ROOT/home","freeBytes":0,"totalBytes":0}}
]})", "$ROOT", root);
  auto expected_value = kiv::json::parse(expected);
  ASSERT_TRUE(expected_value) << expected_value.error().to_string();
  // Both sides go through the same writer, so the line breaks of the raw string do not matter and
  // a mismatch shows as a readable difference by line.
  EXPECT_EQ(kiv::json::write_pretty(snapshot), kiv::json::write_pretty(*expected_value));
  provider.finish();
}

}  // namespace
