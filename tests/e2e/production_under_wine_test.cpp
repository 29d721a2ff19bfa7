// Production through the program users start: the Windows build's .exe under
// Wine, with the Unity Editor stand-in (tests/helpers/unity_stand_in.cpp: Unity
// 2022.3.22f1's version resource and project lock, the mono Editor host doing
// the Editor's work) under the editors root as the production Editor. One
// line from prepare to local test; a material intake and a plan run in the
// managed project, whose build record opens for inspection; an item's VPM
// package generated. Every check, lock and launch is the .exe's own. The
// Linux build runs the same lines at the service level
// (tests/provider-host/yox_production_adapter/*_with_editor_host_test.cpp);
// here they skip without Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "provider-host/yox_production_adapter/editor_host_measured_assets.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "unity-bridge/material_exec/unity_package.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace production_under_wine_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
namespace orch = kiv::orchestrator;
namespace assets = editor_host_measured_assets;
namespace project = editor_host_project;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::provider_path;

// A machine whose production Editor is the stand-in, installed under the
// editors root as Unity 2022.3.22f1 and named by both Editor variables.
struct StandInMachine {
  // Stays the first member: the defaults below are built in declaration order, so data_root,
  // production, editors and sources read dir.path(), and editor reads editors. It is also
  // destroyed after them.
  ts::TempDir dir;
  fs::path data_root = dir.path() / "data";
  // No variable in environment() names this folder itself. The tests read runs, projects and saved
  // fits under it, so it has to agree with the folder the program settles on by itself.
  fs::path production = dir.path() / "yox-production";
  fs::path editors = dir.path() / "editors";
  // The version folder name matters: the line test expects the listed Editor to report version
  // 2022.3.22f1.
  fs::path editor = editors / "2022.3.22f1" / "Editor" / "Unity.exe";
  fs::path sources = dir.path() / "sources";

  StandInMachine() {
    fs::create_directories(data_root);
    kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                               kiv::zov_store::library_db_fixture::Flavour::Typed);
    fs::create_directories(editor.parent_path());
    fs::copy_file(kiv::test::unity_stand_in_program(), editor);
    ts::write_text(editor.parent_path() / "kiv-editor-host.txt", KIV_EDITOR_HOST + "-status\n");
  }

  // Returned by value so that a test can append to it, as the material intake does with
  // KIV_PRODUCTION_PROJECT. Paths handed to the .exe go through provider_path, here and in request
  // parameters, while files the test opens itself keep their plain host path.
  std::vector<std::string> environment() const {
    std::vector<std::string> env = kiv::test::machine_folders_environment(dir.path());
    env.push_back("KIV_DATA_ROOT=" + provider_path(data_root));
    env.push_back("KIV_UNITY_EDITORS_ROOT=" + provider_path(editors));
    env.push_back("KIV_UNITY_EDITOR=" + provider_path(editor));
    env.push_back("KIV_PRODUCTION_EDITOR=" + provider_path(editor));
    // An interactive Editor a failed test leaves open ends on its own.
    env.push_back("KIV_EDITOR_HOST_LIFETIME=180");
    return env;
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }

  // The folder `name` of `sources` holding the package `name`.unitypackage.
  fs::path package(const std::string& name, const std::vector<kiv::test::PackageEntry>& entries) const {
    // The package file takes the folder's name, so package("Hat", ...) writes
    // sources/Hat/Hat.unitypackage. The folder is what comes back, because both the library import
    // and the material intake are given source folders, not package files.
    const fs::path folder = sources / name;
    fs::create_directories(folder);
    kiv::test::write_unity_package(folder / (name + ".unitypackage"), entries);
    return folder;
  }
};

bool skipped_without_wine() { return !kiv::test::provider_under_wine(); }
constexpr const char* kWhy = "the Unity Editor stand-in is a program of the Windows build, run under Wine";

// Builds the tail of a request, starting with a comma because provider.call puts it behind members
// of its own. members("query", {"runId":"r1"}) gives ,"kind":"query","params":{"runId":"r1"}. The
// kind and the command id are pasted between quotes as they are, so they must hold nothing that
// JSON would escape; params is serialised properly.
std::string members(const std::string& kind, const Value& params, const std::string& command_id = "") {
  std::string text = R"(,"kind":")" + kind + "\"";
  if (!command_id.empty()) text += R"(,"commandId":")" + command_id + "\"";
  return text + R"(,"params":)" + kiv::json::write_compact(params);
}

// The "task.completed" event of the command's task (null, with a failure,
// when the command was refused or no event came).
Value completed(EnvironmentProvider& provider, const std::string& id, const std::string& method, const Value& params,
                const std::string& command_id = "") {
  // Sends the command and then waits for its end in the event stream. ADD_FAILURE is used on the
  // way out because the fatal ASSERT macros can't stand in a function that returns a value, so the
  // caller goes on and has to check the state itself.
  const Value accepted = provider.call(id, method, members("command", params, command_id));
  if (accepted["ok"] != true) {
    ADD_FAILURE() << method << ": " << accepted.dump();
    return Value();
  }
  // Commands answer in two shapes: the task id directly as value.taskId, or inside value.task. The
  // direct one is taken when it is present.
  const Value& value = accepted["value"];
  const std::string task_id =
      value.contains("taskId") ? value["taskId"].get<std::string>() : value["task"]["taskId"].get<std::string>();
  // The returned list can hold other events besides the awaited one, so kind and task id are both
  // compared again. The match is returned as a copy, since the list ends with the loop.
  for (const Value& event : provider.events_until("task.completed", task_id, 120s)) {
    if (event["kind"] == "task.completed" && event["taskId"] == task_id) return event;
  }
  ADD_FAILURE() << method << ": no task.completed";
  return Value();
}

// A query's value (null, with a failure, when it was refused).
Value query(EnvironmentProvider& provider, const std::string& id, const std::string& method, const Value& params) {
  // EXPECT rather than ASSERT, as this function returns a value: a refused query is reported here
  // and the test carries on with whatever value the answer holds.
  const Value answer = provider.call(id, method, members("query", params));
  EXPECT_EQ(answer["ok"], true) << method << ": " << answer.dump();
  return answer["value"];
}

// Parameters shared by the calls about one line, with the extra members laid over them. yox("r1",
// {{"index", 0}}) gives schemaVersion "0.1", runId "r1" and index 0; an extra member with one of
// the first two names would replace it.
Value yox(const std::string& run_id, Value more = Value::object()) {
  Value params{{"schemaVersion", "0.1"}, {"runId", run_id}};
  for (auto& [key, value] : more.items()) params[key] = value;
  return params;
}

// Every file of the project's Unity folders, by relative path.
std::map<std::string, std::string> project_files(const fs::path& root) {
  // Maps each path to the file's full content, so comparing two results with == catches added,
  // missing and changed files alike. Folders outside the three scopes, such as Temp, are left out,
  // and empty folders leave no trace.
  std::map<std::string, std::string> files;
  for (const char* scope : {"Assets", "Packages", "ProjectSettings"}) {
    // A scope that isn't there is passed over, since the recursive iterator would throw on a
    // missing folder.
    if (!fs::exists(root / scope)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / scope)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ts::read_text(entry.path());
    }
  }
  return files;
}

// The production packages' isolated VPM environment as a machine keeps it
// once the official and Modular Avatar repositories are cached: the avatars
// SDK and Modular Avatar come from local package folders, so preparing a
// line downloads nothing.
void seed_package_environment(const StandInMachine& m) {
  const fs::path home = m.production / "vpm-environment";
  // Makes a repository listing that offers its package at version 1.0.0 alone. The local package
  // folders below carry 3.10.0 and 1.13.0, so the two origins can be told apart by version.
  const auto listing = [](const std::string& id, const std::string& url, const std::string& package) {
    Value versions{{"1.0.0", {{"name", package}, {"version", "1.0.0"}, {"url", url + "/" + package + ".zip"}}}};
    return Value{{"repo", {{"name", id}, {"id", id}, {"url", url}, {"packages", {{package, {{"versions", versions}}}}}}}};
  };
  ts::write_text(home / "Repos" / "vrc-official.json",
                 kiv::json::write_compact(listing("com.vrchat.repos.official", "https://packages.vrchat.com/official",
                                                  "com.vrchat.avatars")));
  // Used for both the cached listing and the settings entry, so that the two name the same
  // repository.
  const std::string ma_url = "https://vpm.osmire.dev/vpm.json";
  ts::write_text(home / "Repos" / "modular-avatar.json",
                 kiv::json::write_compact(listing("dev.osmire.vpm", ma_url, "osmire.dev.modular-avatar")));
  // Both package folders lie outside the environment's home; they are tied to it through
  // userPackageFolders in the settings.
  const fs::path sdk = m.dir.path() / "vpm-local" / "com.vrchat.avatars";
  const fs::path ma = m.dir.path() / "vpm-local" / "osmire.dev.modular-avatar";
  ts::write_text(sdk / "package.json", R"({"name":"com.vrchat.avatars","version":"3.10.0"})");
  ts::write_text(ma / "package.json", R"({"name":"osmire.dev.modular-avatar","version":"1.13.0"})");
  // The brace depth decides the JSON shape: userRepos becomes an array holding one object, and
  // userPackageFolders an array of two strings. The Modular Avatar listing is registered here with
  // its local path, while the official one is just written to Repos.
  const Value settings{
      {"userRepos",
       {{{"localPath", provider_path(home / "Repos" / "modular-avatar.json")},
         {"url", ma_url},
         {"name", "Modular Avatar"},
         {"id", "dev.osmire.vpm"}}}},
      {"userPackageFolders", {provider_path(sdk), provider_path(ma)}}};
  ts::write_text(home / "settings.json", kiv::json::write_pretty(settings));
}

// The three packages of the line: the measured Avatar with its lilToon
// shader, the coat wearing a lilToon material of its own, and a hat.
void write_line_packages(const StandInMachine& m) {
  using project::asset_file;
  // The shader travels in the Avatar's package alone. The coat's material refers to it by GUID, so
  // the coat depends on Mika being in the same project.
  std::vector<assets::Asset> avatar = assets::avatar_assets();
  avatar.push_back(assets::lil_shader());
  // Unity tells assets apart by GUID, and all three packages go into one project. Each prefab
  // therefore gets its own 32 digits: 31 zeros followed by 1 for the Avatar, 2 for the coat and 3
  // for the hat.
  avatar.push_back({project::kAvatarPrefab, asset_file("prefab", Value::array({assets::measured_avatar()})),
                    assets::meta_of(std::string(31, '0') + "1")});
  Value coat = assets::measured_coat();
  const std::string coat_material = "Assets/Coat/Coat.mat";
  // The two indexes follow the order in which measured_coat lists its children and components, so
  // they have to change with it. The whole material list is replaced by one reference by path,
  // which must equal the path the material asset is packed under.
  coat["children"][1]["components"][1]["fields"]["sharedMaterials"] = Value::array({{{"asset", coat_material}}});
  // The m_Shader GUID must be the one of the shader added to the Avatar's assets. This material is
  // also what the line test later gets back as the single entry of the lighting plan and sees
  // changed by the apply.
  const assets::Asset material{
      coat_material,
      std::string("%YAML 1.1\n--- !u!21 &2100000\nMaterial:\n  m_Name: Coat\n  m_Shader: {fileID: 4800000, guid: ") +
          assets::kLilShaderGuid +
          ", type: 3}\n  m_SavedProperties:\n    m_Floats:\n    - _LightMaxLimit: 1\n    - _LightMinLimit: 0.1\n"
          "    - _lilToonVersion: 44\n",
      assets::meta_of(std::string(31, '8') + "1")};
  m.package("Mika", assets::package_entries(avatar));
  m.package("Coat", assets::package_entries(
                        {{project::kCoatPrefab, asset_file("prefab", Value::array({coat})), assets::meta_of(std::string(31, '0') + "2")},
                         material}));
  m.package("Hat", kiv::test::asset_entries(std::string(31, '0') + "3", project::kHatPrefab,
                                            asset_file("prefab", Value::array({project::hat()}))));
}

// The source id of the package `name` among the production sources.
std::string source_of(const Value& listed, const std::string& name) {
  // Names are compared with their extension, as in "Coat.unitypackage", and the first match wins.
  // Without a match the failure is recorded and an empty id returned, so the requests that follow
  // are sent with that empty id.
  for (const Value& source : listed["sources"]) {
    if (source["name"] == name) return source["sourceId"].get<std::string>();
  }
  ADD_FAILURE() << "no source " << name << " in " << listed.dump();
  return {};
}

// The bone goes with attach_to_bone and is left empty for merge_armature; an empty toggle name
// stands for an outfit without a switch. The coat uses the first pair of choices the other way
// round from the hat.
Value outfit(const std::string& source, const char* prefab, const char* mode, const char* bone, const char* toggle) {
  return {{"sourceId", source}, {"prefabPath", prefab}, {"mode", mode}, {"bone", bone},
          {"toggleName", toggle}, {"active", true}, {"saved", true}, {"group", ""}};
}

// The stored line `run_id`, as the .exe wrote it.
orch::ProductionRun stored_line(const StandInMachine& m, const std::string& run_id) {
  // Reads the document from disk, past the provider, so it shows what was really stored. Call it
  // once the command that changes the line has completed. error() is asked for only on failure,
  // because a successful result has none.
  auto line = orch::decode_run_document(ts::read_text(m.production / "runs" / (run_id + ".json")));
  EXPECT_TRUE(line) << (line ? "" : line.error());
  return line ? std::move(line).value() : orch::ProductionRun();
}

TEST(ProductionUnderWine, ALineFromPrepareToLocalTestThroughTheExe) {
  if (skipped_without_wine()) GTEST_SKIP() << kWhy;
  StandInMachine m;
  // The packages and the seeded package environment are on disk before the provider is built, so
  // its first request already finds them.
  write_line_packages(m);
  seed_package_environment(m);
  EnvironmentProvider provider(m.tasks(), m.environment());

  const Value imported = completed(
      provider, "i1", "library.importFolders",
      {{"schemaVersion", "0.1"},
       {"sourceFolders", {provider_path(m.sources / "Mika"), provider_path(m.sources / "Coat"),
                          provider_path(m.sources / "Hat")}}},
      "cmd-import");
  ASSERT_EQ(imported["state"], "succeeded") << imported.dump();
  const Value listed = query(provider, "l1", "yox.production.list", {{"schemaVersion", "0.1"}});
  // The same Editor is named by the editors root and by both Editor variables, yet it has to be
  // listed once.
  ASSERT_EQ(listed["editors"].size(), 1U) << listed.dump();
  EXPECT_EQ(listed["editors"][0]["version"], "2022.3.22f1");
  const std::string avatar = source_of(listed, "Mika.unitypackage");
  const std::string coat = source_of(listed, "Coat.unitypackage");
  const std::string hat = source_of(listed, "Hat.unitypackage");

  // Prepare: the work project made, its packages resolved, the materials
  // imported and inspected by the stand-in.
  const Value prepare{{"schemaVersion", "0.1"},
                      {"sources", {{{"sourceId", avatar}, {"role", "avatar"}},
                                   {{"sourceId", coat}, {"role", "outfit"}},
                                   {{"sourceId", hat}, {"role", "outfit"}}}},
                      {"editorPath", listed["editors"][0]["path"]}};
  // Sent without completed(), which returns the event and drops the reply: the run id needed for
  // all later calls stands in this reply.
  const Value accepted = provider.call("p1", "yox.production.prepare", members("command", prepare));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string run = accepted["value"]["runId"].get<std::string>();
  const std::string prepare_task = accepted["value"]["taskId"].get<std::string>();
  // Stays null when no matching event comes. Indexing a non-const null value yields null instead
  // of throwing, so the check below then fails with its message.
  Value prepared;
  for (const Value& event : provider.events_until("task.completed", prepare_task, 180s)) {
    if (event["kind"] == "task.completed" && event["taskId"] == prepare_task) prepared = event;
  }
  ASSERT_EQ(prepared["state"], "succeeded") << prepared.dump();
  Value line = query(provider, "g1", "yox.production.get", yox(run));
  ASSERT_EQ(line["phase"], "ready") << line.dump();
  // The run id names both the project folder here and the document that stored_line reads under
  // runs.
  const fs::path root = m.production / "projects" / run;
  EXPECT_TRUE(fs::is_regular_file(root / "Packages" / "com.vrchat.avatars" / "package.json"));

  // A fit the user saved for the coat on this Avatar earlier, applied by the
  // confirmed assembly: the coat merged behind its switch, the hat on the Head.
  const Value selection{{"avatarPrefab", project::kAvatarPrefab},
                        {"outfits", {outfit(coat, project::kCoatPrefab, "merge_armature", "", "Coat"),
                                     outfit(hat, project::kHatPrefab, "attach_to_bone", "Head", "")}}};
  {
    // The fit can't be written earlier, because its identities are resolved from the prepared line
    // and the selection. It can't come later either, since the assembly has to find it; the check
    // on applied_fits afterwards proves that it did.
    const orch::ProductionRun ready = stored_line(m, run);
    auto chosen = kiv::json::from_value<orch::AssemblySelection>(selection);
    ASSERT_TRUE(chosen);
    auto identities = orch::resolve_fit_identities(ready, *chosen, coat);
    ASSERT_TRUE(identities);
    // A move of 0.25 on the second axis with the identity rotation (0, 0, 0, 1) and unit scale, so
    // position is all that the fit changes.
    const orch::FitObject raised{"", {0, 0.25, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    ASSERT_TRUE(orch::write_saved_fit(m.production, orch::StoredFit{"0.1", "fit-1", "Raised", ready.created_at,
                                                                    ready.created_at, identities->first,
                                                                    identities->second, {raised}}));
  }
  // First of the plan-then-act pairs in this test: a query returns a plan and its planDigest, and
  // the command hands that digest back. The assembly gets the very selection that was planned.
  // Lighting, rollback and outfit removal follow the same two steps.
  const Value plan = query(provider, "v1", "yox.production.plan", yox(run, {{"selection", selection}}));
  const Value assembled = completed(provider, "a1", "yox.production.assemble",
                                    yox(run, {{"selection", selection}, {"planDigest", plan["planDigest"]}}));
  ASSERT_EQ(assembled["state"], "succeeded") << assembled.dump();
  line = query(provider, "g2", "yox.production.get", yox(run));
  EXPECT_EQ(line["phase"], "succeeded");
  EXPECT_EQ(stored_line(m, run).applied_fits.size(), 1U);

  // The reviews answer from what the stand-in measured.
  const Value texture = query(provider, "v2", "yox.production.planTextureMemory",
                              yox(run, {{"platform", "pc"}, {"targetRank", "excellent"}}));
  EXPECT_EQ(texture["plan"]["reachesTarget"], true) << texture.dump();
  const Value lighting = query(provider, "v3", "yox.production.planLighting", yox(run));
  ASSERT_EQ(lighting["entries"].size(), 1U) << lighting.dump();
  // A path relative to the project root, which is why it serves both to open the file and as a key
  // into project_files.
  const std::string coat_material = lighting["entries"][0]["material"].get<std::string>();

  // The lighting apply changes the coat's material; the rollback to the
  // restore point it took gives the project back byte for byte.
  const auto before = project_files(root);
  const Value lit = completed(provider, "a2", "yox.production.applyLighting",
                              yox(run, {{"planDigest", lighting["planDigest"]}, {"materials", {coat_material}}}));
  ASSERT_EQ(lit["state"], "succeeded") << lit.dump();
  // Without this check the comparison after the rollback would also pass if the apply had changed
  // nothing.
  EXPECT_NE(ts::read_text(root / coat_material), before.at(coat_material));
  const Value rollback = query(provider, "v4", "yox.production.rollbackPlan", yox(run));
  const Value rolled = completed(provider, "a3", "yox.production.rollback",
                                 yox(run, {{"planDigest", rollback["planDigest"]}}));
  ASSERT_EQ(rolled["state"], "succeeded") << rolled.dump();
  // Compared before the reinspection, so that nothing but the rollback lies between the apply and
  // this check.
  EXPECT_EQ(project_files(root), before);
  // The restored line is ready again; its reinspection finds the assembly.
  const Value reinspected = completed(provider, "a9", "yox.production.reinspect", yox(run));
  ASSERT_EQ(reinspected["state"], "succeeded") << reinspected.dump();
  EXPECT_EQ(query(provider, "g3", "yox.production.get", yox(run))["phase"], "succeeded");

  // The hat comes off again.
  const Value removal = query(provider, "v5", "yox.production.planOutfitRemoval", yox(run, {{"sourceId", hat}}));
  // Beyond the digest, a removal carries an explicit confirmed flag, as does closing the Editor
  // further down. The selection then falls from two outfits to the coat alone.
  const Value removed = completed(provider, "a4", "yox.production.removeOutfit",
                                  yox(run, {{"sourceId", hat}, {"planDigest", removal["planDigest"]}, {"confirmed", true}}));
  ASSERT_EQ(removed["state"], "succeeded") << removed.dump();
  line = query(provider, "g4", "yox.production.get", yox(run));
  EXPECT_EQ(line["selection"]["outfits"].size(), 1U) << line.dump();

  // The turntable of what remains.
  const Value baked = completed(provider, "a5", "yox.production.bakeTurntable", yox(run));
  ASSERT_EQ(baked["state"], "succeeded") << baked.dump();
  const Value frame = query(provider, "v6", "yox.production.turntableFrame", yox(run, {{"index", 0}}));
  EXPECT_EQ(frame["mediaType"], "image/png");

  // The SDK hand-off opens the line in an interactive Editor holding the
  // project, which runs the local test; closing saves and ends it.
  const Value opened = completed(provider, "a6", "yox.production.open", yox(run));
  ASSERT_EQ(opened["state"], "succeeded") << opened.dump();
  const Value tested = completed(provider, "a7", "yox.production.localTest", yox(run));
  EXPECT_EQ(tested["state"], "succeeded") << tested.dump();
  const Value closed = completed(provider, "a8", "yox.production.closeEditor", yox(run, {{"confirmed", true}}));
  EXPECT_EQ(closed["state"], "succeeded") << closed.dump();
  ts::write_text(root / "Temp" / "kiv-editor-host.quit", "");
  provider.finish();
}

TEST(ProductionUnderWine, AMaterialIntakeAndAPlanRunWhoseRecordOpensForInspection) {
  if (skipped_without_wine()) GTEST_SKIP() << kWhy;
  StandInMachine m;
  const fs::path managed = m.dir.path() / "Project";
  fs::create_directories(managed / "Assets");
  ts::write_text(managed / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  const fs::path hat = m.package("Hat", kiv::test::asset_entries(std::string(31, '0') + "3", project::kHatPrefab,
                                                                 project::asset_file("prefab", Value::array({project::hat()}))));
  std::vector<std::string> environment = m.environment();
  environment.push_back("KIV_PRODUCTION_PROJECT=" + provider_path(managed));
  EnvironmentProvider provider(m.tasks(), environment);

  // The material intake puts the hat's package into the managed project.
  const Value inspected = provider.call(
      "i", "production.startInspection",
      members("command",
              {{"sourceFolder", provider_path(hat)}, {"projectRoot", provider_path(managed)},
               {"artifactOutputRoot", provider_path(m.dir.path() / "out")}, {"projectId", "project-1"}},
              "cmd-insp"));
  ASSERT_EQ(inspected["ok"], true) << inspected.dump();
  const Value planned = provider.call(
      "p", "production.requestPlan",
      members("command", {{"inspectionId", inspected["value"]["inspectionId"]}, {"mode", "direct_unity_package"}},
              "cmd-plan"));
  ASSERT_EQ(planned["ok"], true) << planned.dump();
  const Value intake = provider.call("g", "production.getPlan",
                                     R"(,"params":{"planId":")" + planned["value"]["planId"].get<std::string>() + "\"}");
  // The confirmation is built from earlier answers: the revision comes from the plan reply, and
  // the risk choice from the plan itself, "continue" where a decision is required and
  // "not_required" otherwise.
  const Value confirmed = provider.call(
      "c", "production.confirmPlan",
      members("command",
              {{"planId", planned["value"]["planId"]},
               {"riskChoice", intake["value"]["plan"]["riskDecisionRequired"] == true ? "continue" : "not_required"},
               {"observedRevision", planned["value"]["revision"]}},
              "cmd-confirm"));
  ASSERT_EQ(confirmed["ok"], true) << confirmed.dump();
  const Value change = provider.ended_task(confirmed["value"]["task"]["taskId"].get<std::string>(), 120s)["value"];
  // Gathers the text of all build records just for the failure message below, which then shows why
  // a change failed and not merely that it did.
  std::string intake_record;
  for (const auto& file : fs::directory_iterator(m.data_root / "production-records" / "material-build-records")) {
    intake_record += ts::read_text(file.path());
  }
  ASSERT_EQ(change["state"], "succeeded") << change.dump() << intake_record;
  EXPECT_TRUE(fs::is_regular_file(managed / project::kHatPrefab));

  // An approved plan whose one job installs the hat, from the package's
  // extracted folder in the project, as a modular asset; the Editor starts
  // from an empty, unsaved scene.
  const fs::path staged = managed / ".kiv" / "staged" / "hat";
  ASSERT_TRUE(kiv::unity_bridge::extract_unity_package(hat / "Hat.unitypackage", staged));
  Value plan = Value::parse(R"({"schemaVersion":"0.3","planId":"p1","recipeId":"r1","recipeRevision":1,
    "localResolutionId":"lr1","jobs":[{"jobId":"j1","kind":"install_modular_asset","assetId":"Hat",
    "sourcePackagePath":".kiv/staged/hat"}],"status":"draft"})");
  // The expected state is "v1:" followed by the SHA-256 hex of the text "|unsaved", where nothing
  // stands before the bar. Indexing creates the fingerprint object, which the parsed text does not
  // have.
  plan["fingerprint"]["expectedProjectFingerprint"] = "v1:" + kiv::common::sha256_hex("|unsaved");
  plan["jobs"][0]["manifestSha256"] = kiv::common::sha256_digest_text(ts::read_text(staged / "manifest.sha256"));
  // Set last, since the hash is computed from the plan as it stands; a field changed after this
  // line would no longer agree with it.
  plan["planHash"] = orch::compute_plan_hash(plan);
  const fs::path records = m.data_root / "production-records";
  // Plan and recipe are put straight into the stores under the data root that the .exe was given.
  // The ids have to line up: "p1" is the planId in the document and in both requests, and "r1" is
  // its recipeId.
  ASSERT_TRUE(orch::publish_approved_plan(orch::ApprovedPlanStore(records / "plans"), "p1", plan));
  // The clock is a fixed text, so the stored recipe doesn't depend on when the test runs.
  const orch::StoredRecipeStore recipes{records / "recipe-documents", [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  ASSERT_TRUE(orch::save_stored_recipe_document(recipes, "r1", Value{{"title", "Hat"}}, 0));
  ASSERT_EQ(provider.call("a", "plan.approve", R"(,"params":{"planId":"p1"})")["ok"], true);
  const Value job = provider.call("j", "job.execute", R"(,"params":{"planId":"p1"})");
  ASSERT_EQ(job["ok"], true) << job.dump();
  const Value run = provider.ended_task(job["value"]["taskId"].get<std::string>(), 120s)["value"];
  ASSERT_EQ(run["state"], "succeeded") << run.dump();
  // The task's state and the build's own status are separate values, and both have to say
  // succeeded.
  EXPECT_EQ(run["result"]["status"], "succeeded") << run.dump();
  const std::string build_id = run["result"]["buildId"].get<std::string>();
  const Value record = provider.call("r", "record.get", R"(,"params":{"buildId":")" + build_id + "\"}");
  // Refers into record, which therefore has to stay alive until the last comparison with the
  // hand-off's result.
  const Value& document = record["value"]["recordDocument"];
  EXPECT_EQ(document["unityEditorVersion"], "2022.3.22f1") << record.dump();
  // Checked before the hand-off, whose result is later compared with this projectId; two nulls
  // would otherwise count as equal.
  ASSERT_TRUE(document["projectId"].is_string()) << record.dump();

  // The record opens for inspection: the stand-in's interactive Editor
  // answers the hand-off's handshake.
  const Value opened =
      provider.call("o", "release.openForInspection", R"(,"params":{"buildId":")" + build_id + "\"}");
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  const Value handoff = provider.ended_task(opened["value"]["taskId"].get<std::string>(), 120s)["value"];
  // Written before the state is asserted: a failed ASSERT leaves the test at once, and the
  // interactive Editor would then stay open until its lifetime of 180 runs out.
  ts::write_text(managed / "Temp" / "kiv-editor-host.quit", "");
  ASSERT_EQ(handoff["state"], "succeeded") << handoff.dump();
  EXPECT_EQ(handoff["result"]["operation"], "release.openForInspection");
  EXPECT_EQ(handoff["result"]["projectId"], document["projectId"]);
  EXPECT_EQ(handoff["result"]["editor"]["version"], "2022.3.22f1");
  provider.finish();
}

TEST(ProductionUnderWine, GenerateVpmWithTheStandInAsProductionEditor) {
  if (skipped_without_wine()) GTEST_SKIP() << kWhy;
  StandInMachine m;
  const fs::path mofu = m.package("Mofu", kiv::test::asset_entries("0123456789abcdef0123456789abcdef", "Assets/Mofu/a.txt"));
  EnvironmentProvider provider(m.tasks(), m.environment());
  const Value imported = completed(provider, "i1", "library.importFolders",
                                   {{"schemaVersion", "0.1"}, {"sourceFolders", {provider_path(mofu)}}}, "cmd-import");
  ASSERT_EQ(imported["state"], "succeeded") << imported.dump();
  // One folder was imported, so its report is the first. The reference points into imported and
  // gives both the item id and, further down, the item's folder name.
  const Value& entry = imported["payload"]["reports"][0]["entry"];
  const std::string item = entry["warehouseItemId"].get<std::string>();
  // The item is switched to generate_vpm before the generation is requested.
  const Value mode = provider.call("m", "warehouse.setArtifactMode",
                                   R"(,"params":{"warehouseItemId":")" + item + R"(","mode":"generate_vpm"})");
  ASSERT_EQ(mode["ok"], true) << mode.dump();
  // Sent directly because completed() adds a kind member, which this request goes without; the
  // wait for the event is therefore spelled out below.
  const Value accepted = provider.call("g", "warehouse.generateVpm", R"(,"params":{"warehouseItemId":")" + item + "\"}");
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  Value generated;
  for (const Value& event : provider.events_until("task.completed", task_id, 120s)) {
    if (event["kind"] == "task.completed" && event["taskId"] == task_id) generated = event;
  }
  ASSERT_EQ(generated["state"], "succeeded") << generated.dump();
  // The archive path in the event is relative to the item's folder, which is itself relative to
  // the data root, so the three parts are joined in that order.
  const fs::path archive = m.data_root / entry["folderName"].get<std::string>() /
                           generated["payload"]["archiveRelativePath"].get<std::string>();
  // The digest is computed anew from the file on disk, so the reported value is held against the
  // archive's real bytes.
  EXPECT_EQ(generated["payload"]["archiveSha256"], kiv::common::sha256_digest_text(ts::read_text(archive)));
  provider.finish();
}

}  // namespace production_under_wine_test
