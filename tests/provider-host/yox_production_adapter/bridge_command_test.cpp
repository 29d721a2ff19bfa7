#include "provider-host/yox_production_adapter/bridge_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"
#include "provider-host/yox_production_adapter/bridge_run_poll.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace bridge_command_test {

// The fixture's Editor is fake_unity, which the Windows build does not have.
#define KIV_REQUIRE_FAKE_UNITY()                                      \
  if (!::kiv::test_support::build_paths::kStandInEditor) GTEST_SKIP() \
      << ::kiv::test_support::build_paths::kNoStandInEditor

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;
using kiv::orchestrator::BridgeOperation;

// Accepts every path and reports its version member for it. The fixture and the adapter share one
// instance, so a test that sets the version after construction changes what the next run sees.
class FixedVerifier final : public kiv::provider_host::EditorVerifier {
 public:
  kiv::Result<kiv::provider_host::VerifiedUnityEditor, kiv::provider_host::EditorVerifyFailure> verify_unity_editor(
      const fs::path& path) const override {
    return kiv::provider_host::VerifiedUnityEditor{path.string(), version, "/e"};
  }
  std::string version = "2022.3.22f1";
};

class NoLauncher final : public kiv::provider_host::UnityHubLauncher {
 public:
  kiv::Result<void, std::error_code> launch_unity_hub(const kiv::provider_host::UnityHubLaunchTarget&) override {
    return {};
  }
};

class Step final : public kiv::provider_host::ProductionStepContext {
 public:
  std::string step_key() const override { return "inspect"; }
  void report_unity_progress(const kiv::orchestrator::UnityProgress& progress) override { last = progress; }
  bool is_work_project_task_cancelled() override { return false; }
  AppErrorV1 task_cancelled_error() override { return {}; }
  std::optional<kiv::orchestrator::UnityProgress> last;
};

kiv::Result<void, AppErrorV1> ok() { return {}; }

// Several callbacks capture this, so a Fixture has to stay where it was built; moving it would
// leave them writing to the old object's call list.
struct Fixture {
  Fixture() {
    project = dir.path() / "project";
    fs::create_directories(project / "Packages");
    // z.pkg stands before a.pkg and b.pkg has no version. A later test expects a.pkg 1.0.0
    // followed by z.pkg 2.0.0 and nothing else, so this one text covers both the sorting by name
    // and the omission of a package without a version.
    kiv::test_support::write_text(project / "Packages/vpm-manifest.json",
                                  R"({"dependencies":{},"locked":{"z.pkg":{"version":"2.0.0"},"a.pkg":{"version":"1.0.0"},"b.pkg":{}}})");
    line.run_id = "run1";
    line.editor = {KIV_FAKE_UNITY, "2022.3.22f1"};
    line.project_root = project.string();
    // Differs from the fp-2 that succeeding results carry, so a test can tell the fingerprint sent
    // with a request from the one taken out of the result.
    line.unity_fingerprint = "fp-1";
    kiv::orchestrator::PreparedSource source;
    source.source_id = "s1";
    source.asset_paths = {"Assets/A/B/c.png", "Assets/A/d.png"};
    line.sources.push_back(source);

    kiv::provider_host::ProductionAdapterServices s;
    s.data_folder = dir.path() / "data";
    // The process list is fixed and the launcher does nothing, so the outcome does not depend on
    // what runs on the test machine.
    s.hub_startup = std::make_shared<kiv::provider_host::UnityHubStartup>(
        [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{"Unity.Licensing.Client.exe"}); },
        std::make_shared<NoLauncher>(), kiv::provider_host::system_wait_clock());
    s.editor_verifier = verifier;
    s.lock_probe = probe;
    s.process_runner = std::make_shared<kiv::orchestrator::SystemProcessRunner>();
    s.wait_clock = kiv::provider_host::system_wait_clock();
    s.clock = std::make_shared<kiv::orchestrator::SystemClock>();
    auto record = [this](const char* name) {
      return [this, name](const Value&) {
        calls.push_back(name);
        return ok();
      };
    };
    s.checks.read_texture_memory_report = record("textureMemory");
    s.checks.read_face_tracking_evidence = record("faceTracking");
    s.checks.read_outfit_removal_evidence = record("outfitRemoval");
    s.checks.parse_optimizer_warnings = [this](Value&, bool strict) {
      calls.push_back(strict ? "optimizer strict" : "optimizer");
      return ok();
    };
    s.checks.parse_recipe_inspection_receipt = record("recipeInspection");
    s.checks.check_footprint_evidence = [this](const std::vector<kiv::orchestrator::PrefabCandidate>&) {
      calls.push_back("footprint");
      return ok();
    };
    // Judges a preview by its suffix alone, so results can name previews that were never written
    // to disk: front.png passes and back.gone is reported as missing.
    s.checks.check_bridge_preview_file = [](const fs::path&, std::string_view path) -> kiv::Result<void, AppErrorV1> {
      if (path.ends_with(".png")) return {};
      return kiv::Err(kiv::orchestrator::new_yox_production_error("preview_missing", "gone"));
    };
    // The first path keeps the folder "kept" from pruning. The second lies outside the previews
    // folder, so pruning has to cope with a reference that names no preview folder.
    s.checks.read_line_facts_previews = [](const kiv::orchestrator::ProductionRun&) {
      return std::vector<std::string>{".kiv/previews/kept/front.png", "short/path"};
    };
    adapter = std::make_unique<kiv::provider_host::YoxProductionAdapter>(std::move(s));
  }

  void scenario(const Value& steps) {
    kiv::test_support::write_text(project / ".fake-unity/scenario.json", Value{{"steps", steps}}.dump());
  }

  // A succeeding result whose data members are those given over the minimum.
  void succeed_with(const Value& data_members, const Value& diagnostics = Value::array()) {
    Value data = {{"prefabs", Value::array()}, {"projectFingerprint", "fp-2"}, {"editorVersion", "2022.3.22f1"}};
    for (auto it = data_members.begin(); it != data_members.end(); ++it) data[it.key()] = it.value();
    // "echo" answers with the operation that was asked for, which lets one scenario serve all four
    // operations in RequestFormPerOperation.
    scenario(Value::array({Value{{"result", "echo"}, {"data", data}, {"diagnostics", diagnostics}}}));
  }

  kiv::Result<kiv::provider_host::ProductionBridgeReceipt, AppErrorV1> run(
      BridgeOperation operation, const std::optional<kiv::orchestrator::AssemblySelection>& selection = std::nullopt,
      const kiv::provider_host::ProductionBridgeOptions& options = {}) {
    return kiv::provider_host::run_production_bridge_command(*adapter, line, operation, selection, options, step);
  }

  // Directory order is unspecified and the first match wins, so the answer is certain only when
  // the fixture has run one command. Gives a null value when the folder holds no request; a
  // missing folder makes the iterator throw.
  Value request_of_last_run() const {
    for (const auto& entry : fs::directory_iterator(project / ".kiv/bridge")) {
      if (entry.path().string().ends_with(".request.json")) return Value::parse(kiv::test_support::read_text(entry.path()));
    }
    return Value();
  }

  // Declared first and so destroyed last: the temporary folder is still there while the adapter
  // and the other members go.
  kiv::test_support::TempDir dir;
  fs::path project;
  kiv::orchestrator::ProductionRun line;
  std::shared_ptr<FixedVerifier> verifier = std::make_shared<FixedVerifier>();
  std::shared_ptr<kiv::platform::FakeEditorLockProbe> probe = std::make_shared<kiv::platform::FakeEditorLockProbe>();
  std::unique_ptr<kiv::provider_host::YoxProductionAdapter> adapter;
  std::vector<std::string> calls;
  Step step;
};

// For errors that carry a text under "detail". at() throws when the key is missing and std::get
// throws when the value has another type, so a test fails rather than compare nothing.
std::string detail_of(const AppErrorV1& error) { return std::get<std::string>(error.params->at("detail")); }

// Each distinct file and each distinct folder below Assets counts once; Assets itself does not.
// Source a has two files and the folders A and A/B, giving 4. Adding b brings the files e.mat and
// f.png and the folder A/B/C, while d.png is already counted, giving 7.
TEST(BridgeCommand, CountsAssetsAndTheirFolders) {
  kiv::orchestrator::PreparedSource a;
  a.asset_paths = {"Assets/A/B/c.png", "Assets/A/d.png"};
  kiv::orchestrator::PreparedSource b;
  b.asset_paths = {"Assets/A/d.png", "Assets/e.mat", "Assets/A/B/C/f.png"};
  EXPECT_EQ(kiv::provider_host::count_expected_import_assets({a}), 4u);
  EXPECT_EQ(kiv::provider_host::count_expected_import_assets({a, b}), 7u);
  EXPECT_EQ(kiv::provider_host::count_expected_import_assets({}), 0u);
}

TEST(BridgeCommand, PlanMergesFitsIntoOutfits) {
  kiv::orchestrator::ProductionRun line;
  line.run_id = "r";
  kiv::orchestrator::AssemblySelection selection;
  selection.avatar_prefab = "Assets/Avatar.prefab";
  selection.outfits.resize(3);
  selection.outfits[0].source_id = "coat";
  selection.outfits[1].source_id = "hat";
  selection.outfits[2].source_id = "shoes";
  kiv::orchestrator::FitObject first;
  first.path = "Coat/Body";
  kiv::orchestrator::FitObject second;
  second.path = "Coat/Other";
  kiv::provider_host::ProductionBridgeOptions options;
  // The entries cover a source named twice, of which the first entry wins; a source that no outfit
  // has, which is dropped; and a source without objects, which still yields a fit with an empty
  // list. The shoes outfit has no entry here and so gets no fit member.
  options.fits = {{"coat", {first}}, {"coat", {second}}, {"nowhere", {first}}, {"hat", {}}};
  options.sdk_fixes = std::vector<std::string>{"fix-a"};
  // False differs from unset: it is written as an optimizer member with enabled false, whereas the
  // bare plan below has no such member.
  options.optimizer_enabled = false;
  auto plan = kiv::provider_host::build_production_bridge_plan(line, selection, options);
  ASSERT_TRUE(plan);
  std::vector<std::string> keys;
  for (auto it = plan->begin(); it != plan->end(); ++it) keys.push_back(it.key());
  // The order of the keys is checked too, since a request identifies its plan by a hash of the
  // bytes and another order would give another hash.
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "runId", "sources", "selection", "sdkFixes", "optimizer"}));
  const Value& outfits = (*plan)["selection"]["outfits"];
  EXPECT_EQ(outfits[0]["fit"]["objects"].size(), 1u);
  EXPECT_EQ(outfits[0]["fit"]["objects"][0]["path"], "Coat/Body");
  EXPECT_EQ(outfits[1]["fit"], Value({{"objects", Value::array()}}));
  EXPECT_FALSE(outfits[2].contains("fit"));
  EXPECT_EQ((*plan)["optimizer"], Value({{"enabled", false}}));

  // Without a selection the member stays, as null. The four members left are schemaVersion, runId,
  // sources and selection; the two optional ones are not written.
  auto bare = kiv::provider_host::build_production_bridge_plan(line, std::nullopt, {});
  ASSERT_TRUE(bare);
  EXPECT_TRUE((*bare)["selection"].is_null());
  EXPECT_EQ(bare->size(), 4u);
}

// A selection needs both an avatar prefab and at least one outfit, or neither of them, and at most
// 64 outfits pass. The check also rewrites the data it is given, so the accepted cases look at
// that data afterwards.
TEST(BridgeCommand, ObservedSelectionRules) {
  auto outfit = [](const Value& fit) {
    Value o = {{"sourceId", "s"}, {"prefabPath", "Assets/o.prefab"}, {"mode", "merge_armature"}, {"bone", ""},
               {"toggleName", "t"}, {"active", true}};
    // A discarded value means that the member is left out. Null cannot serve for that, because a
    // fit of null is one of the cases.
    if (!fit.is_discarded()) o["fit"] = fit;
    return o;
  };
  Value many = Value::array();
  for (int i = 0; i < 65; ++i) many.push_back(outfit(Value::value_t::discarded));
  Value sixty_four = many;
  sixty_four.erase(sixty_four.size() - 1);
  struct Case {
    const char* name;
    Value observed;
    const char* detail;  // nullptr: accepted
  };
  // A null fit and a fit with an empty objects list carry no request, so both are removed; a list
  // with a single object in it is refused.
  const Case cases[] = {
      {"empty becomes null", Value{{"outfits", Value::array()}, {"avatarPrefab", ""}}, nullptr},
      {"65 outfits", Value{{"avatarPrefab", "Assets/a.prefab"}, {"outfits", many}}, "Invalid observed scene selection."},
      {"64 outfits", Value{{"avatarPrefab", "Assets/a.prefab"}, {"outfits", sixty_four}}, nullptr},
      {"prefab without outfits", Value{{"avatarPrefab", "Assets/a.prefab"}, {"outfits", Value::array()}},
       "Invalid observed scene selection."},
      {"outfits without prefab", Value{{"avatarPrefab", ""}, {"outfits", Value::array({outfit(Value::value_t::discarded)})}},
       "Invalid observed scene selection."},
      {"null and empty fits removed",
       Value{{"avatarPrefab", "Assets/a.prefab"},
             {"outfits", Value::array({outfit(nullptr), outfit(Value{{"objects", Value::array()}})})}},
       nullptr},
      {"fit with objects", Value{{"avatarPrefab", "Assets/a.prefab"},
                                 {"outfits", Value::array({outfit(Value{{"objects", Value::array({1})}})})}},
       "An observed outfit carries unexpected fit request data."},
  };
  for (const Case& c : cases) {
    Value data = {{"observedSelection", c.observed}};
    auto r = kiv::provider_host::check_observed_selection(data);
    if (c.detail) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(detail_of(r.error()), c.detail) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << detail_of(r.error());
    if (std::string(c.name) == "empty becomes null") {
      EXPECT_TRUE(data["observedSelection"].is_null());
    }
    if (data["observedSelection"].is_object()) {
      for (const Value& o : data["observedSelection"]["outfits"]) {
        EXPECT_FALSE(o.contains("fit")) << c.name;
      }
    }
  }
}

TEST(BridgeCommand, SucceedsWithPlanRequestPruningAndEvidence) {
  KIV_REQUIRE_FAKE_UNITY();
  Fixture f;
  // Preview folders: one the line references, one stale, a link to a folder outside.
  fs::create_directories(f.project / ".kiv/previews/kept");
  fs::create_directories(f.project / ".kiv/previews/stale/inner");
  fs::create_directories(f.dir.path() / "outside");
  kiv::test_support::write_text(f.dir.path() / "outside/keep.png", "x");
  // (The links only where this system makes them.)
  const bool links =
      kiv::test_support::make_symlink(f.dir.path() / "outside", f.project / ".kiv/previews/linked") &&
      kiv::test_support::make_symlink(f.dir.path() / "outside", f.project / ".kiv/previews/stale/inner/link");
  kiv::test_support::write_text(f.project / "Temp/UnityLockfile", "");  // stale
  f.succeed_with({{"previews", Value::array({Value{{"view", "front"}, {"path", ".kiv/previews/$COMMAND_ID/front.png"}},
                                              Value{{"view", "back"}, {"path", ".kiv/previews/$COMMAND_ID/back.gone"}}})},
                  {"textureMemory", Value::object()}},
                 Value::array({Value{{"code", "x"}, {"severity", "info"}, {"message", "from the bridge"}}}));

  auto receipt = f.run(BridgeOperation::YoxPrepare);
  ASSERT_TRUE(receipt) << detail_of(receipt.error());
  EXPECT_EQ(receipt->project_fingerprint, "fp-2");
  EXPECT_EQ(receipt->editor_version, "2022.3.22f1");

  // textureMemory is listed because the result has that member; the result has no faceTracking,
  // and that reader is not called. The other checks run although the result has nothing under
  // their names.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"textureMemory", "outfitRemoval", "optimizer", "recipeInspection",
                                               "footprint"}));
  std::vector<std::string> keys;
  for (auto it = receipt->evidence.begin(); it != receipt->evidence.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"facts", "packageVersions", "diagnostics", "officialSdkChecks", "visualReview"}));
  EXPECT_EQ(receipt->evidence["packageVersions"].dump(), R"({"a.pkg":"1.0.0","z.pkg":"2.0.0"})");
  const Value& diagnostics = receipt->evidence["diagnostics"];
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0]["message"], "from the bridge");
  EXPECT_EQ(diagnostics[1]["code"], "yox.preview.failed");
  EXPECT_EQ(diagnostics[1]["message"], "1 preview images were left out because their files are missing or too large.");
  EXPECT_EQ(receipt->evidence["facts"]["previews"].size(), 1u);

  // The request names the plan by its bytes.
  const Value request = f.request_of_last_run();
  const std::string command_id = request["commandId"];
  EXPECT_TRUE(command_id.starts_with("run1-"));
  const std::string plan = kiv::test_support::read_text(f.project / ".kiv/bridge" / (command_id + ".yox-plan.json"));
  // Hashed over the file as read back, so the comparison holds only if the plan is written exactly
  // as it was hashed, white space included.
  EXPECT_EQ(request["payload"]["planHash"], kiv::common::sha256_hex(plan));
  EXPECT_EQ(request["payload"]["planRef"], ".kiv/bridge/" + command_id + ".yox-plan.json");
  EXPECT_EQ(request["schemaVersion"], 5);
  EXPECT_EQ(request["dryRun"], false);
  EXPECT_FALSE(request.contains("expectedProjectFingerprint"));
  EXPECT_TRUE(plan.starts_with("{\n  \"schemaVersion\": \"0.1\",\n  \"runId\": \"run1\",\n")) << plan;
  EXPECT_FALSE(fs::exists(f.project / ".kiv/bridge" / (command_id + ".yox-plan.pending")));

  // Pruning: referenced and linked folders stay, the stale one goes, the link inside it as a link.
  EXPECT_TRUE(fs::exists(f.project / ".kiv/previews/kept"));
  EXPECT_FALSE(fs::exists(f.project / ".kiv/previews/stale"));
  if (links) { EXPECT_TRUE(fs::is_symlink(f.project / ".kiv/previews/linked")); }
  // The file would be gone had the removal followed the link instead of deleting it.
  EXPECT_TRUE(fs::exists(f.dir.path() / "outside/keep.png"));
  // The probe reports nobody holding this file, so it counts as a leftover and is removed;
  // RefusedBeforeUnityRuns has the held case.
  EXPECT_FALSE(fs::exists(f.project / "Temp/UnityLockfile"));
  EXPECT_TRUE(fs::exists(f.project / "Packages/com.tu-m.kiv/package.json"));
}

TEST(BridgeCommand, RequestFormPerOperation) {
  KIV_REQUIRE_FAKE_UNITY();
  struct Case {
    BridgeOperation operation;
    bool dry_run;
    bool fingerprint;
  };
  // Of these four, only the inspection is a dry run, and just the assembly and the optimizer send
  // the fingerprint that the line expects. The turntable run has neither.
  const Case cases[] = {{BridgeOperation::YoxInspect, true, false},   {BridgeOperation::YoxTurntable, false, false},
                        {BridgeOperation::YoxAssemble, false, true},  {BridgeOperation::YoxOptimizer, false, true}};
  for (const Case& c : cases) {
    // A new project for each operation, so request_of_last_run finds a single request.
    Fixture f;
    f.succeed_with(Value::object());
    auto receipt = f.run(c.operation);
    ASSERT_TRUE(receipt) << detail_of(receipt.error());
    const Value request = f.request_of_last_run();
    EXPECT_EQ(request["dryRun"], c.dry_run);
    EXPECT_EQ(request.contains("expectedProjectFingerprint"), c.fingerprint);
    if (c.fingerprint) {
      EXPECT_EQ(request["expectedProjectFingerprint"], "fp-1");
    }
    if (c.operation == BridgeOperation::YoxOptimizer) {
      // Index 1, since this result has no textureMemory and the outfit removal check is recorded
      // first.
      EXPECT_EQ(f.calls[1], "optimizer strict");
    }
  }
}

TEST(BridgeCommand, Refusals) {
  KIV_REQUIRE_FAKE_UNITY();
  struct Case {
    const char* name;
    Value steps;
    const char* code;
    std::string detail;
  };
  auto result_with = [](const Value& data) {
    Value full = {{"prefabs", Value::array()}, {"projectFingerprint", "fp"}, {"editorVersion", ""}};
    for (auto it = data.begin(); it != data.end(); ++it) full[it.key()] = it.value();
    return Value::array({Value{{"result", "echo"}, {"data", full}}});
  };
  // The two exit cases share code 3: with a licence message in the log the licence error wins, and
  // without one the exit code is reported. Several diagnostics become one detail, with a line
  // break between their messages.
  const std::vector<Case> cases = {
      {"rejected without diagnostics", Value::array({Value{{"result", "echo"}, {"status", "rejected"}}}),
       "kiv.yox_production.bridge_failed", ""},
      {"failed with diagnostics",
       Value::array({Value{{"result", "echo"},
                           {"status", "failed"},
                           {"diagnostics", Value::array({Value{{"code", "a"}, {"severity", "error"}, {"message", "one"}},
                                                         Value{{"code", "b"}, {"severity", "error"}, {"message", "two"}}})}}}),
       "kiv.yox_production.bridge_failed", "one\ntwo"},
      {"another operation", Value::array({Value{{"result", "echo"}, {"operation", "yox_assemble"}}}),
       "kiv.yox_production.receipt_invalid", "Bridge returned another operation."},
      {"no prefabs", Value::array({Value{{"result", "echo"}, {"data", Value{{"projectFingerprint", "fp"}, {"editorVersion", ""}}}}}),
       "kiv.yox_production.receipt_invalid", ""},
      {"empty fingerprint", result_with({{"projectFingerprint", ""}}), "kiv.yox_production.receipt_invalid",
       "Missing project fingerprint."},
      {"no editor version", result_with({{"editorVersion", nullptr}}), "kiv.yox_production.receipt_invalid",
       "Missing actual Editor version."},
      {"licence in the log", Value::array({Value{{"log", "No ULF license found"}}, Value{{"exit", 3}}}),
       "kiv.yox_production.unity_license_unavailable",
       "Activate this Editor's license in Unity Hub, then retry preparation. Selected materials are retained."},
      {"plain exit", Value::array({Value{{"exit", 3}}}), "kiv.yox_production.bridge_failed",
       "Unity exited unsuccessfully (3)"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.scenario(c.steps);
    auto r = f.run(BridgeOperation::YoxPrepare);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    // An empty detail normally means that the text is not compared, as for "no prefabs". The
    // rejected case is the exception: there the detail has to be empty.
    if (!std::string(c.detail).empty() || std::string(c.name).starts_with("rejected")) {
      EXPECT_EQ(detail_of(r.error()), c.detail) << c.name;
    }
  }
}

TEST(BridgeCommand, RefusedBeforeUnityRuns) {
  {
    Fixture f;
    // A held lock file means an open project. The command has to refuse before it installs its
    // package, which the last check of this block shows.
    f.probe->set_held(f.project / "Temp/UnityLockfile", true);
    auto r = f.run(BridgeOperation::YoxPrepare);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "kiv.yox_production.project_open");
    EXPECT_FALSE(fs::exists(f.project / "Packages/com.tu-m.kiv"));
  }
  {
    Fixture f;
    f.verifier->version = "2022.3.22f2";
    auto r = f.run(BridgeOperation::YoxPrepare);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "kiv.yox_production.editor_unavailable");
  }
  // The installed lock is read from what Unity left.
  KIV_REQUIRE_FAKE_UNITY();
  {
    Fixture f;
    f.succeed_with(Value::object());
    // Unity's own result is a success here. The lock is an array instead of an object and counts
    // as missing, so the command still fails after the run.
    kiv::test_support::write_text(f.project / "Packages/vpm-manifest.json", R"({"locked":[]})");
    auto r = f.run(BridgeOperation::YoxPrepare);
    ASSERT_FALSE(r);
    EXPECT_EQ(detail_of(r.error()), "Installed VPM lock is missing.");
  }
}

}  // namespace bridge_command_test

namespace bridge_command_test {

// The production entry point of the embedded editor package, run by the
// Editor stand-in: the plan the command writes verifies there, and what the
// entry point writes back passes the command's receipt checks.
TEST(BridgeCommand, TheEditorPackageAnswersTheCommand) {
#ifdef _WIN32
  GTEST_SKIP() << "the Editor stand-ins (fake_unity, the mono Editor host) are Linux programs";
#endif
  Fixture f;
  // Swaps fake_unity for the host that runs the package's own code, so no scenario is written.
  f.line.editor.path = KIV_EDITOR_HOST;
  kiv::test_support::write_text(f.project / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");

  // An inspection needs the work scene that preparation makes.
  auto missing = f.run(BridgeOperation::YoxInspect);
  ASSERT_FALSE(missing);
  EXPECT_EQ(detail_of(missing.error()), "The work scene Assets/KIV/Production.unity is missing. Prepare the line again.");
  // Despite the variable's name this is the preparation. It reuses the project in which the
  // inspection has just failed, so a failed run must leave nothing behind that blocks the next
  // one.
  auto inspected = f.run(BridgeOperation::YoxPrepare);
  ASSERT_TRUE(inspected) << inspected.error().code << ": " << detail_of(inspected.error());
  EXPECT_EQ(inspected->editor_version, "2022.3.22f1");
  EXPECT_TRUE(inspected->project_fingerprint.starts_with("v1:")) << inspected->project_fingerprint;
  EXPECT_TRUE(inspected->prefabs.empty());
  const Value& facts = inspected->evidence["facts"];
  // A scene without an avatar is a valid answer and not an error: each of these facts has its
  // empty form, here no_avatar, an empty list and null.
  EXPECT_EQ(facts["faceTracking"]["state"], "no_avatar");
  EXPECT_EQ(facts["outfitRemoval"], Value::array());
  EXPECT_TRUE(facts["observedSelection"].is_null());
  EXPECT_TRUE(fs::is_regular_file(f.project / "Packages/com.tu-m.kiv/Editor/Yox/YoxProductionEntryPoint.cs"));

  // The line's fingerprint is not the project's: the editor refuses the change.
  auto assembled = f.run(BridgeOperation::YoxAssemble);
  ASSERT_FALSE(assembled);
  EXPECT_EQ(assembled.error().code, "kiv.yox_production.bridge_failed");
  EXPECT_EQ(detail_of(assembled.error()), "The work project changed since it was inspected. Inspect it again.");
}

}  // namespace bridge_command_test
