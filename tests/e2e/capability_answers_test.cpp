// The capability table of the built binary says what it serves: under each
// start-up (no data root, a data root, a data root with a library database)
// every operation the table lists is asked through one of its methods with
// well-formed parameters, and the answer is the family's "unavailable"
// exactly when the table lists the operation as unavailable.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace capability_answers_test {

namespace fs = std::filesystem;
using kiv::json::Value;

// One method an operation of the table stands for, and a request of it that
// passes the method's own checks. Requests that would change something
// outside the temp folder name nothing that exists ("/no/..."), and the
// network probe runs over a fixture that reaches no host.
struct Probe {
  // Name of the method put into the request. It differs from the map key where one operation
  // covers several methods: "demo.task" is asked through "task.startDemo", "packages.removeOps"
  // through "packages.previewRemove".
  const char* method;
  // Either "query" or "command"; "command" makes the request loop add a commandId as well.
  const char* kind;
  // The text is pasted into the request unparsed, so it has to be valid JSON by itself. A null
  // pointer leaves the "params" member out of the request altogether, which is a different request
  // from one carrying "{}".
  const char* params;  // JSON text ("@HOME@" is the fixture's home folder), or none
};

// Keyed by the operationId of the capability table, with one entry for each listed operation,
// whatever its availability. The same map serves all three start-ups, so an operation has to be
// listed even where it is unavailable. Adding an operation to the table or dropping one needs the
// same change here, or the size check fails. A key written twice does not add an entry: std::map
// keeps the first one and drops the second.
const std::map<std::string, Probe> kProbes = {
    {"task.list", {"task.list", "query", "{}"}},
    {"environment.getSnapshot", {"environment.getSnapshot", "query", "{}"}},
    {"environment.checkNetwork",
     {"environment.checkNetwork", "query", R"({"intent":{"route":"pico_pcvr","region":"auto"}})"}},
    {"environment.testWebsites", {"environment.testWebsites", "query", R"({"urls":["https://site.test/"]})"}},
    {"environment.observeGameWindow", {"environment.observeGameWindow", "query", "{}"}},
    {"environment.inspectManagerApps", {"environment.inspectManagerApps", "query", "{}"}},
    {"environment.observePlay", {"environment.observePlay", "query", R"({"route":"desktop_play"})"}},
    {"tools.observeConnection", {"tools.observeConnection", "query", R"({"toolId":"vrcft"})"}},
    {"tools.actConnection", {"tools.actConnection", "command", R"({"toolId":"vrcft","action":"stop"})"}},
    {"tools.observeInstaller", {"tools.observeInstaller", "query", R"({"toolId":"vrcx"})"}},
    {"tools.actInstaller", {"tools.actInstaller", "command", R"({"toolId":"vrcx","action":"stop"})"}},
    {"environment.startPlay", {"environment.startPlay", "command", R"({"route":"desktop_play"})"}},
    {"environment.stopPlay", {"environment.stopPlay", "command", R"({"route":"desktop_play"})"}},
    {"environment.planDeployment",
     {"environment.planDeployment", "query", R"({"intent":{"purposes":["desktop_play"],"editorRoot":"C:\\Unity"}})"}},
    {"environment.executeDeployment",
     {"environment.executeDeployment", "command",
      R"({"intent":{"purposes":["desktop_play"],"editorRoot":"C:\\Unity"},)"
      R"("confirmedDigest":"sha256:0000000000000000000000000000000000000000000000000000000000000000"})"}},
    {"environment.verifyEditor", {"environment.verifyEditor", "query", R"({"path":"/no/editor"})"}},
    {"demo.task", {"task.startDemo", "command", nullptr}},
    {"overlay.snapshot", {"overlay.getSnapshot", "query", nullptr}},
    {"inspection.queries", {"inspection.list", "query", nullptr}},
    {"inspection.requestRun",
     {"inspection.requestRun", "command", R"({"avatarRef":{"ref":"avatar"},"avatarGlobalObjectId":"g-1"})"}},
    {"production.useCase", {"production.getPlan", "query", R"({"planId":"plan-1"})"}},
    {"production.recipes", {"recipe.list", "query", "{}"}},
    {"recipe.exportProjectDraft", {"recipe.exportProjectDraft", "command", R"({"projectPath":"/no/project"})"}},
    {"dependencies.queries", {"dependencies.listByProduct", "query", R"({"productId":"booth:9"})"}},
    // The library families check for their service before their parameters.
    {"catalog.ingestLibraryPage", {"catalog.ingestLibraryPage", "command", "{}"}},
    {"catalog.ingestOrdersPage", {"catalog.ingestOrdersPage", "command", "{}"}},
    {"catalog.beginLibrarySync", {"catalog.beginLibrarySync", "command", "{}"}},
    {"catalog.finishLibrarySync", {"catalog.finishLibrarySync", "command", "{}"}},
    {"catalog.librarySyncStatus", {"catalog.librarySyncStatus", "query", "{}"}},
    {"library.beginDownload", {"library.beginDownload", "command", "{}"}},
    {"library.observeDownload", {"library.observeDownload", "command", "{}"}},
    {"library.downloadStatus", {"library.downloadStatus", "query", "{}"}},
    {"library.list", {"library.list", "query", R"({"schemaVersion":"0.3","sort":"title_asc","limit":3})"}},
    {"catalog.searchProducts", {"catalog.searchProducts", "query", "{}"}},
    {"catalog.enrichmentQueue", {"catalog.enrichmentQueue", "query", R"({"schemaVersion":"0.1","limit":5})"}},
    {"catalog.beginEnrichment", {"catalog.beginEnrichment", "command", "{}"}},
    {"catalog.observeProduct", {"catalog.observeProduct", "command", "{}"}},
    {"library.importFolders", {"library.importFolders", "command", "{}"}},
    {"library.entryMetadata", {"library.entryMetadata", "query", "{}"}},
    {"library.updateEntryMetadata", {"library.updateEntryMetadata", "command", "{}"}},
    {"library.removeLocalEntries", {"library.removeLocalEntries", "command", "{}"}},
    {"library.removalPreview", {"library.removalPreview", "query", "{}"}},
    {"library.removeFiles", {"library.removeFiles", "command", "{}"}},
    {"library.removalStatus", {"library.removalStatus", "query", "{}"}},
    {"library.pendingRemovals", {"library.pendingRemovals", "query", "{}"}},
    {"library.resolveRemoval", {"library.resolveRemoval", "command", "{}"}},
    {"recipeDraft.selectionStatus", {"recipeDraft.selectionStatus", "query", "{}"}},
    {"recipeDraft.materialsForLine", {"recipeDraft.materialsForLine", "query", "{}"}},
    {"recipeDraft.legacyCensus", {"recipeDraft.legacyCensus", "query", "{}"}},
    {"recipeDraft.migrateLegacy", {"recipeDraft.migrateLegacy", "command", "{}"}},
    {"library.productFiles", {"library.productFiles", "query", "{}"}},
    {"recipeDraft.list", {"recipeDraft.list", "query", "{}"}},
    {"recipeDraft.get", {"recipeDraft.get", "query", "{}"}},
    {"recipeDraft.save", {"recipeDraft.save", "command", "{}"}},
    {"recipeDraft.addSelection", {"recipeDraft.addSelection", "command", "{}"}},
    {"project.import-copy",
     {"project.import-copy", "command",
      R"({"phase":"plan","sourcePath":"/no/source","targetParentDirectory":"/no/parent","targetProjectName":"Copy"})"}},
    {"project.setNote", {"project.setNote", "command", R"({"projectPath":"/no/project","note":"n"})"}},
    {"packages.query", {"packages.listInstalled", "query", R"({"projectPath":"/no/project"})"}},
    {"packages.listRepos", {"packages.listRepos", "query", "{}"}},
    {"packages.packageCatalog",
     {"packages.packageCatalog", "query", R"({"projectPath":"/no/project","packageId":"com.example.lib"})"}},
    {"packages.removeOps",
     {"packages.previewRemove", "query", R"({"projectPath":"/no/project","packageIds":["com.example.lib"]})"}},
    {"packages.installOps",
     {"packages.previewInstall", "query",
      R"({"projectPath":"/no/project","packages":[{"packageId":"com.example.lib","version":null}]})"}},
    {"packages.registerOps", {"packages.registerLocalPackage", "command", R"({"packageRoot":"/no/package"})"}},
    {"packages.repoOps", {"packages.removeRepo", "command", R"({"repoId":"com.example.none"})"}},
    {"packages.createOps",
     {"packages.createProject", "command", R"({"parent":"@HOME@","name":"Fresh","template":null})"}},
    {"packages.repoCatalogOps", {"packages.repoCatalog", "query", R"({"repoId":null,"packageIds":null})"}},
    {"packages.templatesOps", {"packages.listTemplates", "query", "{}"}},
    {"packages.repoLifecycleOps", {"packages.disableRepo", "command", R"({"repoId":"com.example.none"})"}},
    {"environment.listPlaySetups", {"environment.listPlaySetups", "query", R"({"schemaVersion":"0.2"})"}},
    {"environment.getScenarioSop",
     {"environment.getScenarioSop", "query", R"({"schemaVersion":"0.1","scenario":{"scenario":"quest_avatar"}})"}},
    {"environment.checkScenarioEnvironment",
     {"environment.checkScenarioEnvironment", "query",
      R"({"schemaVersion":"0.1","intent":{"purposes":["pc_avatar"],"editorRoot":"D:\\Unity"}})"}},
    {"library.importPaths", {"library.importPaths", "command", "{}"}},
    {"library.removeCards", {"library.removeCards", "command", "{}"}},
    {"yox.production", {"yox.production.list", "query", R"({"schemaVersion":"0.1"})"}},
    {"terms.getProduct", {"terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:123"})"}},
    {"terms.checkUse",
     {"terms.checkUse", "query",
      R"({"schemaVersion":"0.1","presetId":"vrchat_personal","productIds":["booth:123"]})"}},
    {"terms.refreshProduct",
     {"terms.refreshProduct", "command", R"({"schemaVersion":"0.1","productId":"booth:123"})"}},
    {"terms.refreshLibrary", {"terms.refreshLibrary", "command", R"({"schemaVersion":"0.1"})"}},
    {"environment.unityLicense", {"environment.unityLicense", "query", R"({"schemaVersion":"0.1"})"}},
    {"environment.checkUnityLicense",
     {"environment.checkUnityLicense", "command", R"({"schemaVersion":"0.1","editorPath":"/no/Unity.exe"})"}},
};

// The answer a family gives for an operation it cannot serve in this
// process: its "unavailable" error, or the package backend's refusal of an
// operation it does not offer. ("unavailable" is also the category of some
// answers about the request's subject, such as an unknown product.)
bool is_unavailable_answer(const Value& payload) {
  // The order of the two tests matters: "error" is looked up only once "ok" is known not to be
  // true, because reading an absent key through a const JSON value is not allowed. Any answer
  // without an error object counts as served.
  if (payload["ok"] == true || !payload["error"].is_object()) return false;
  // Throws when the code is not a string, which fails the running test instead of passing as a
  // served answer.
  const std::string code = payload["error"]["code"].get<std::string>();
  // Both halves are needed. A code such as "kiv.catalog.unavailable" meets the suffix test, while
  // an answer of category "unavailable" whose code ends differently is about the subject of the
  // request and counts as served. The package backend's code lacks the suffix, so it is named in
  // full.
  return payload["error"]["category"] == "unavailable" &&
         (code.ends_with(".unavailable") || code == "kiv.vpm.capability_missing");
}

// Each start-up adds to the one before it: the third also gets everything the second gets, plus
// the database file.
enum class StartUp { WithoutDataRoot, DataRoot, DataRootAndLibrary };

// Starts the provider as `start_up` says over a fixture machine in a temp
// folder, reads its capability table and asks every listed operation.
void expect_the_table_matches_the_answers(StartUp start_up) {
  // Declared before the provider, so it is destroyed after it: the folder object outlives the
  // process object that works inside the folder.
  kiv::test_support::TempDir dir;
  const fs::path root = dir.path();
  // "@HOME@" in the packages.createProject parameters becomes this folder, so that command gets an
  // existing parent inside the temp folder.
  fs::create_directories(root / "home");
  // The helper's entries are the base, and the KIV_ entries are appended below. The list has to be
  // complete before the provider is constructed with it.
  std::vector<std::string> environment = kiv::test::machine_folders_environment(root);
  // Points the editor search into the temp folder. This function only names the folder and does
  // not create it.
  environment.push_back("KIV_UNITY_EDITORS_ROOT=" + (root / "Editors").string());
  // Network endpoints on hosts that the fixture routes nowhere: whenever a
  // network probe is built, every probe fails at once, without a lookup.
  kiv::test_support::write_text(root / "ca.pem", "no authority");
  // The nested braces follow the JSON library's rule: a list of pairs that start with a string
  // becomes an object, any other list an array. So "redirectDomains" holds an array of one host,
  // and the whole value is an object with two members.
  const Value target{{"url", "https://nowhere.test/"}, {"redirectDomains", {"nowhere.test"}}};
  // Five services share the one target above, while the references and the trace address stand on
  // their own. "loopback" has no entry for any of these hosts, and "caFile" names a file that
  // exists but holds no certificate.
  const Value fixture{{"endpoints",
                       {{"steamStore", target},
                        {"steamCommunity", target},
                        {"steamDownload", target},
                        {"vrchatWeb", target},
                        {"picoConnect", target},
                        {"regionalReferences", {"https://a.test/", "https://b.test/", "https://c.test/", "https://d.test/"}},
                        {"trace", "https://nowhere.test/trace"}}},
                      {"caFile", (root / "ca.pem").string()},
                      {"loopback", Value::object()}};
  // Written before the provider starts, because the process is given only the path of this file
  // through its environment.
  kiv::test_support::write_text(root / "network.json", kiv::json::write_compact(fixture));
  environment.push_back("KIV_NETWORK_FIXTURE=" + (root / "network.json").string());
  // For the first start-up this function adds no KIV_DATA_ROOT entry at all, rather than an empty
  // one.
  if (start_up != StartUp::WithoutDataRoot) {
    const fs::path data_root = root / "data";
    fs::create_directories(data_root);
    environment.push_back("KIV_DATA_ROOT=" + data_root.string());
    // The database is in place before the process starts. With StartUp::DataRoot the folder stays
    // empty, so the two start-ups differ in exactly this file.
    if (start_up == StartUp::DataRootAndLibrary) {
      kiv::zov_store::library_db_fixture::create_library_database(
          data_root / "library.sqlite3", kiv::zov_store::library_db_fixture::Flavour::Typed);
    }
  }
  // The task database lies beside the data root, not in it, so its path is the same under all
  // three start-ups.
  kiv::test::EnvironmentProvider provider(root / "tasks.db", environment);

  const Value snapshot = provider.answer("snapshot", "application.getSnapshot");
  // A reference into `snapshot`, which therefore has to stay alive and unchanged through the loop.
  const Value& operations = snapshot["capabilities"]["operations"];
  // Together with the lookup in the loop this compares both ways. A missing or extra operation
  // shows here; a renamed one keeps the size equal and is caught by the lookup. On failure the
  // macro returns from this function, which is why it returns void.
  ASSERT_EQ(operations.size(), kProbes.size()) << snapshot.dump();
  int number = 0;
  for (const Value& operation : operations) {
    const std::string id = operation["operationId"].get<std::string>();
    const auto probe = kProbes.find(id);
    // Has to stop here rather than go on, since the lines below dereference the iterator.
    ASSERT_NE(probe, kProbes.end()) << id;
    // The counter is raised before use, so the ids run q1, q2, q3 and never meet the "snapshot" id
    // used above.
    const std::string request_id = "q" + std::to_string(++number);
    // Each piece starts with a comma because it continues an object that is already open. A
    // command sent as q7 with empty parameters ends up as
    // ,"kind":"command","commandId":"c-q7","params":{}.
    std::string members = std::string(R"(,"kind":")") + probe->second.kind + "\"";
    // The string_view makes this a comparison of text; comparing the two char pointers would
    // compare addresses. Taking the commandId from the request id keeps it different for each
    // command of the run.
    if (std::string_view(probe->second.kind) == "command") members += R"(,"commandId":"c-)" + request_id + "\"";
    if (probe->second.params != nullptr) {
      std::string params = probe->second.params;
      // 6 is the length of "@HOME@". Only the first occurrence is replaced, so a parameter text
      // may hold the mark once.
      if (const auto at = params.find("@HOME@"); at != std::string::npos) {
        params.replace(at, 6, (root / "home").string());
      }
      members += R"(,"params":)" + params;
    }
    // All requests go to one process in the order of the table, so a later probe meets whatever an
    // earlier command left behind.
    const Value answer = provider.call(request_id, probe->second.method, members);
    // Checked in both directions: a listed operation must not answer "unavailable", and one listed
    // as unavailable must. Other errors count as served. With a library database, "{}" sent to
    // catalog.beginLibrarySync may be refused as kiv.catalog.invalid_params, which still shows
    // that the family is there. EXPECT lets the loop go on, so one run reports every mismatch.
    EXPECT_EQ(is_unavailable_answer(answer), operation["availability"] == "unavailable")
        << id << " is listed " << operation["availability"] << "; " << probe->second.method
        << " answered " << answer.dump();
  }
  provider.finish();
}

// Runs with no data root entry added and no library file created.
TEST(CapabilityAnswers, WithoutADataRoot) { expect_the_table_matches_the_answers(StartUp::WithoutDataRoot); }

// The data root exists but is empty, which separates operations that need only the folder from
// those that also need the library database.
TEST(CapabilityAnswers, WithADataRoot) { expect_the_table_matches_the_answers(StartUp::DataRoot); }

// The fullest start-up. Here the library requests with "{}" get past the check for their service
// and reach the check of their parameters.
TEST(CapabilityAnswers, WithADataRootAndALibraryDatabase) {
  expect_the_table_matches_the_answers(StartUp::DataRootAndLibrary);
}

}  // namespace capability_answers_test
