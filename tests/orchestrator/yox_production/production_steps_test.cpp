// The production steps: the drift comparison of both fingerprint forms, the
// SDK fix stage (frame, fix dedupe, cancellation during and just after the
// Unity run before the Editor check), the material change (selection
// revalidation, what the old materials leave behind), the save-and-close
// outcomes, and the fingerprint progress stage.
#include "orchestrator/yox_production/steps/production_steps.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_work_project_host.hpp"
#include "texture_report_fixtures.hpp"

namespace production_steps_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
namespace rt = kiv::orchestrator::testing;

// Runs the steps against a fake work-project host and checks what they leave in the line. The
// fixture gives one host to the service behind f, and a test queues host results, calls a step
// with that service, a run and task(), then reads the run, which the step changes in place. A step
// returns only success or an error, so the expected phase, step list, fingerprints and snapshot
// fields are read from the run itself. Tests that loop over cases on the shared task call
// release_task() at the end of each case, so that a cancelled or used task does not reach the next
// one.
class ProductionStepsTest : public rt::RuntimeTest {
 protected:
  // Gives the service the same host and steps objects that the tests hold, so a result queued on
  // host reaches a step called with f.service. The recheck callback of the steps stays empty here;
  // tests whose steps go on to a recheck build their own ProductionSteps.
  ProductionStepsTest()
      : host(std::make_shared<kiv::test::FakeWorkProjectHost>()),
        steps(std::make_shared<ProductionSteps>(ProductionStepsParts{clock(), {}, {}})),
        f(ProductionServiceParts{{}, host, {}, steps, {}, {}}) {}

  // Static because the constructor calls it before the members exist. Each call makes a new clock,
  // separate from the one inside f, though both start at the fixture time.
  static std::shared_ptr<const Clock> clock() {
    return std::make_shared<FakeClock>(production_service_fixture::fixture_time());
  }

  // Each call returns a fresh record under the same id, n3-1, so cases in a loop share one project
  // folder, and progress entries are read back under that id.
  ProductionRun line() {
    ProductionRun run = f.line("n3-1");
    kiv::test::FakeWorkProjectHost::make_project(run.project_root);
    run.phase = "assembling";
    // This is what the fake host answers when no fingerprint is queued, so the line counts as
    // unchanged until a test queues another value.
    run.project_fingerprint = "kiv-project-tree-v2:fake";
    return run;
  }

  // Declaration order matters: members are built in this order, and the initializers of f read
  // host and steps.
  std::shared_ptr<kiv::test::FakeWorkProjectHost> host;
  std::shared_ptr<ProductionSteps> steps;
  ServiceFixture f;
};

// The form of the stored value decides whether the host is also asked for the older fingerprint.
// The result carries the current form in each case, even where the older one settled the
// comparison, so a caller can move the line to the new form.
TEST_F(ProductionStepsTest, DriftComparisonOfBothFingerprintForms) {
  struct Case {
    const char* name;
    std::string stored;
    std::string v1;  // queued older form; empty: none queued
    bool unchanged;
    bool asks_v1;
  };
  // A prefix with 64 digits is what makes the step ask for the older form; the bare word sha256 in
  // a later case does not, and simply compares as changed.
  const std::string v1_match = "sha256:" + std::string(64, 'a');
  const std::vector<Case> cases = {
      {"current form matches", "kiv-project-tree-v2:fake", "", true, false},
      {"older form matches", v1_match, v1_match, true, true},
      {"older form differs", v1_match, "sha256:" + std::string(64, 'b'), false, true},
      {"prefix alone", "sha256", "", false, false},
      {"empty", "", "", false, false},
  };
  for (const Case& c : cases) {
    // A new host and service for each case keep the call count below to this case alone. The steps
    // object can be shared because it reaches the host through the service it is given.
    host = std::make_shared<kiv::test::FakeWorkProjectHost>();
    ServiceFixture g(ProductionServiceParts{{}, host, {}, steps, {}, {}});
    if (!c.v1.empty()) host->fingerprints_v1.push(c.v1);
    ProductionRun run = g.line("n3-1");
    run.project_fingerprint = c.stored;
    auto compared = steps->compare_work_project_fingerprint(*g.service, run);
    ASSERT_TRUE(compared) << c.name;
    EXPECT_EQ(compared->equal, c.unchanged) << c.name;
    EXPECT_EQ(compared->current, "kiv-project-tree-v2:fake") << c.name;
    const auto calls = host->calls();
    // An exact count catches both a needless request for a line already in the current form and a
    // repeated one for an older line.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fingerprint_work_project_v1"), c.asks_v1 ? 1 : 0) << c.name;
  }
}

// Covers the whole stage: the snapshot step and its revision come first, then the fix itself, and
// at the end the line takes the phase passed in. The revision number rises once for the stage,
// from 4 to 5, although two steps are recorded.
TEST_F(ProductionStepsTest, SdkFixStageProtectsRunsAndListsEachFixOnce) {
  ProductionRun run = line();
  run.sdk_fixes_applied = {"fix-a"};
  run.revision = 4;
  WorkProjectInspection inspection;
  inspection.editor_version = "2022.3.22f1";
  inspection.project_fingerprint = "unity-fp";
  // The report names fix-b twice and fix-a, which the line already has. Adding only unseen names
  // after the recorded ones gives fix-a, fix-b.
  inspection.result = Value::parse(R"({"facts":{"sdkFixesApplied":["fix-b","fix-a","fix-b"]}})");
  host->inspections.push(inspection);
  // Two fingerprints come back from the run and must not be mixed up: the inspection's own value
  // ends in unity_fingerprint, while this one, taken from the project, replaces
  // project_fingerprint.
  host->fingerprints.push(std::string("kiv-project-tree-v2:after"));

  ProtectedStepIds ids;
  auto ran = steps->run_sdk_fix_steps(*f.service, run, task(), {"fix-b"}, "succeeded", ids);
  ASSERT_TRUE(ran) << ran.error().code;
  EXPECT_EQ(run.sdk_fixes_applied, (std::vector<std::string>{"fix-a", "fix-b"}));
  EXPECT_EQ(run.phase, "succeeded");
  EXPECT_EQ(run.revision, 5U);
  EXPECT_EQ(run.project_fingerprint, "kiv-project-tree-v2:after");
  EXPECT_EQ(run.unity_fingerprint, "unity-fp");
  ASSERT_TRUE(ids.snapshot_id && ids.revision_id);
  // The ids go out through the parameter as well as into the line, and both must name the same
  // snapshot and revision.
  EXPECT_EQ(run.snapshot_id, ids.snapshot_id);
  EXPECT_EQ(run.revisions.front().id, *ids.revision_id);
  EXPECT_EQ(run.revisions.front().before, ProductionStepKind::SdkFix);
  ASSERT_EQ(run.steps.size(), 2U);
  EXPECT_EQ(run.steps[0].key, "snapshot");
  EXPECT_EQ(run.steps[0].state, "succeeded");
  EXPECT_EQ(run.steps[1].key, "sdk_fix");
  EXPECT_FALSE(f.service->progress().read("n3-1"));  // the fingerprint stage ended
}

// The reported editor version counts as drift in all three cases, so the two cancelled ones have
// two reasons to fail. Cancellation has to win, otherwise a user who cancelled would be told about
// the editor instead.
TEST_F(ProductionStepsTest, SdkFixStepFailsOnDriftAndOnCancellationFirst) {
  enum class Cancel { Never, BeforeRun, JustAfterRun };
  struct Case {
    const char* name;
    Cancel cancel;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"editor drift", Cancel::Never, "kiv.yox_production.editor_drift"},
      {"cancelled during the run, drift too", Cancel::BeforeRun, "kiv.task.cancelled"},
      {"cancelled just after the run returned, drift too", Cancel::JustAfterRun, "kiv.task.cancelled"},
  };
  for (const Case& c : cases) {
    ProductionRun run = line();
    // The step is called here without its surrounding stage, so the test supplies the running
    // entry that the stage would have opened.
    run.steps = {{"sdk_fix", "Run the VRChat SDK's Auto Fix", "running", "", "t", std::nullopt}};
    run.sdk_fixes_applied = {"old"};
    WorkProjectInspection inspection;
    inspection.editor_version = "2023.1.0f1";
    inspection.result = Value::parse(R"({"facts":{"sdkFixesApplied":["new"]}})");
    // The same inspection is queued for each case, so one left unused by a case that stops early
    // cannot change the next result.
    host->inspections.push(inspection);
    int runs_returned = 0;
    host->during_unity = [&](const std::string&) {
      ++runs_returned;
      // Cancels from inside the hook, when the run has been counted but the step has not yet
      // judged its result. This is the narrow moment in which an editor check made first would
      // hide the cancellation.
      if (c.cancel == Cancel::JustAfterRun) {
        cancel_task();
      }
    };
    if (c.cancel == Cancel::BeforeRun) {
      cancel_task();
    }
    auto ran = steps->run_sdk_fix_step(*f.service, run, {"new"}, task());
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error().code, c.code) << c.name;
    EXPECT_EQ(runs_returned, c.cancel == Cancel::BeforeRun ? 0 : 1) << c.name;
    // The reported fix "new" must not reach the line: a result is recorded only after the
    // cancellation and editor checks have passed.
    EXPECT_EQ(run.sdk_fixes_applied, std::vector<std::string>{"old"}) << c.name;
    EXPECT_TRUE(run.prefabs.empty()) << c.name;
    // The hook refers to this iteration's counter and case, so it must be cleared before they go
    // out of scope.
    host->during_unity = nullptr;
    release_task();
  }
}

// Each case starts with avatar s1 and outfit s2 selected and asks for s2 alone. An outfit stays
// selected while its source is among the imported ones; the avatar stays while the recheck still
// finds an avatar at its path. When neither is left, the selection is removed rather than kept
// empty.
TEST_F(ProductionStepsTest, MaterialChangeRevalidatesTheSelectionAndDropsWhatBelongedToTheOldMaterials) {
  const PreparedSource avatar_source{"s1", SourceRole::Avatar, "Mika 1.2", "Mika", "0f3a", {"Assets/Mika/Mika.prefab"}};
  const PreparedSource coat_source{"s2", SourceRole::Outfit, "Coat 2", "Coat", "0f3b", {"Assets/Coat/Coat.prefab"}};
  const PreparedSource hat_source{"s4", SourceRole::Outfit, "Hat 1", "Hat", "0f3d", {"Assets/Hat/Hat.prefab"}};
  PrefabCandidate avatar_prefab;
  avatar_prefab.source_id = "s1";
  avatar_prefab.path = "Assets/Mika/Mika.prefab";
  avatar_prefab.is_avatar = true;
  // Differs from the avatar candidate only in the flag, to show that a matching path alone does
  // not keep the avatar selected.
  PrefabCandidate same_path_no_avatar = avatar_prefab;
  same_path_no_avatar.is_avatar = false;
  const OutfitSelection coat{"s2", "Assets/Coat/Coat.prefab", BindingMode::MergeArmature, "", "Coat", true, true, ""};

  struct Case {
    const char* name;
    std::vector<PreparedSource> imported;
    std::vector<PrefabCandidate> rechecked;
    std::optional<AssemblySelection> selection;
  };
  // In the third case s2 was not imported, so the coat goes, and the prefab at the avatar's path
  // is no longer an avatar, so that goes too, leaving no selection. In the first case only the
  // avatar path is emptied and the coat stays.
  const std::vector<Case> cases = {
      {"avatar source dropped, outfit kept", {coat_source}, {}, AssemblySelection{"", {coat}}},
      {"avatar still found at its path", {avatar_source, coat_source}, {avatar_prefab},
       AssemblySelection{"Assets/Mika/Mika.prefab", {coat}}},
      {"same path but not an avatar", {avatar_source}, {same_path_no_avatar}, std::nullopt},
      {"nothing remains", {hat_source}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The callback plays the recheck and fills run.prefabs. The selection can be judged only after
    // it has run, since the avatar's fate depends on those candidates.
    auto changer = std::make_shared<ProductionSteps>(ProductionStepsParts{
        clock(), [&](const ProductionService&, ProductionRun& run, TaskContext&) -> kiv::Result<void, AppErrorV1> {
          run.prefabs = c.rechecked;
          return kiv::ok;
        }, {}, {}});
    ProductionRun run = line();
    run.phase = "preparing";
    run.choices = {{"s1", SourceRole::Avatar}, {"s2", SourceRole::Outfit}};
    run.sources = {avatar_source, coat_source};
    run.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {coat}};
    // This and the next three fields are filled so that their clearing can be seen; all of them
    // were derived from the old materials.
    run.recipe_id = "recipe-1";
    run.material_choices = {{"m1", "s2"}};
    run.optimizer = OptimizerState{};
    run.completed_at = "2026-03-01T10:00:00.000Z";
    // Copied before the call, because the steps overwrite the same fields in the run. The snapshot
    // fields are compared with this copy later.
    const MaterialChangeBaseline before{run.choices, run.sources, run.optimizer};
    const std::vector<SourceChoice> new_choices = {{"s2", SourceRole::Outfit}};
    // The import result differs from the new choices in most cases on purpose: run.sources must
    // follow the import, while run.choices must follow the request.
    host->imported.push(c.imported);

    ProtectedStepIds ids;
    auto ran = changer->run_material_change_steps(*f.service, run, task(), new_choices, before, ids);
    ASSERT_TRUE(ran) << c.name << ": " << ran.error().code;
    EXPECT_EQ(run.selection, c.selection) << c.name;
    EXPECT_EQ(run.choices, new_choices) << c.name;
    EXPECT_EQ(run.sources, c.imported) << c.name;
    EXPECT_EQ(run.phase, "ready") << c.name;
    EXPECT_FALSE(run.completed_at || run.recipe_id || run.optimizer) << c.name;
    EXPECT_TRUE(run.material_choices.empty()) << c.name;
    ASSERT_TRUE(run.snapshot_sources) << c.name;
    EXPECT_EQ(run.snapshot_sources->sources, before.sources) << c.name;
    EXPECT_EQ(run.snapshot_sources->choices, before.choices) << c.name;
    EXPECT_EQ(run.snapshot_optimizer, before.optimizer) << c.name;
    // The snapshot holds the full old selection, also where the live one has shrunk or gone;
    // without it a return to the snapshot could not bring the selection back.
    EXPECT_EQ(run.snapshot_selection, (AssemblySelection{"Assets/Mika/Mika.prefab", {coat}})) << c.name;
    std::vector<std::string> keys;
    for (const ProductionStep& step : run.steps) keys.push_back(step.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"snapshot", "materials", "inspect"})) << c.name;
    ASSERT_TRUE(ids.revision_id && ids.snapshot_id) << c.name;
    EXPECT_EQ(run.revisions.front().before, ProductionStepKind::Materials) << c.name;
    release_task();
  }
}

// The ids are filled in before the import starts, so the caller has them even though the call
// returns an error. The recheck is not reached, which is why the fixture's plain steps are enough.
TEST_F(ProductionStepsTest, MaterialChangeFailingInItsImportKeepsTheProtectionForTheUndo) {
  ProductionRun run = line();
  run.sources = {{"s1", SourceRole::Avatar, "Mika 1.2", "Mika", "0f3a", {}}};
  const MaterialChangeBaseline before{run.choices, run.sources, run.optimizer};
  host->imported.push_error(kiv::test::FakeWorkProjectHost::error("import_failed", "The package is broken."));
  ProtectedStepIds ids;
  auto ran = steps->run_material_change_steps(*f.service, run, task(), {{"s2", SourceRole::Outfit}}, before, ids);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, "kiv.yox_production.import_failed");
  ASSERT_EQ(run.steps.size(), 2U);
  EXPECT_EQ(run.steps[0].state, "succeeded");
  EXPECT_EQ(run.steps[1].key, "materials");
  EXPECT_EQ(run.steps[1].state, "running");  // the driver closes it as failed
  ASSERT_TRUE(ids.snapshot_id && ids.revision_id);
  EXPECT_EQ(run.revisions.front().id, *ids.revision_id);
}

// A close succeeds only when the editor has closed and no reason is given. A failed one leaves the
// phase alone, yet its result is still stored in the line.
TEST_F(ProductionStepsTest, SaveAndCloseOutcomes) {
  struct Case {
    const char* name;
    bool closed, scenes, assets;
    std::string outcome, reason;
    std::string fingerprint;
    std::string error;  // code; empty for success
    std::string phase;
  };
  // The third case reports saved with every flag true, but the reason "busy" alone makes it a
  // failed save. The fourth differs only in its reason, "timeout", which has its own error code.
  const std::vector<Case> cases = {
      {"saved, project as inspected", true, true, true, "saved", "", "kiv-project-tree-v2:fake", "", "succeeded"},
      {"saved, project changed", true, true, true, "saved", "", "kiv-project-tree-v2:new", "", "inspect_required"},
      {"saved with a reason", true, true, true, "saved", "busy", "", "kiv.yox_production.editor_save_failed",
       "assembling"},
      {"timeout whatever else", true, true, true, "saved", "timeout", "", "kiv.yox_production.editor_close_timeout",
       "assembling"},
      {"not closed", false, true, true, "saved", "", "", "kiv.yox_production.editor_save_failed", "assembling"},
  };
  for (const Case& c : cases) {
    ProductionRun run = line();
    EditorCloseResult result;
    result.outcome = c.outcome;
    result.editor_closed = c.closed;
    result.scenes_saved = c.scenes;
    result.assets_saved = c.assets;
    result.reason = c.reason;
    result.detail = "Editor said so.";
    host->closes.push(result);
    // Nothing is queued for the failing cases, whose expected outcome does not depend on the
    // project's contents.
    if (!c.fingerprint.empty()) host->fingerprints.push(c.fingerprint);
    // The first argument is the phase to take when the project still matches the recorded
    // fingerprint. A different one overrules it with inspect_required, since the last inspection
    // no longer describes the project.
    auto ran = steps->run_save_and_close_step("succeeded", *f.service, run, task());
    EXPECT_EQ(ran ? std::string() : ran.error().code, c.error) << c.name;
    if (!ran) {
      EXPECT_EQ(detail_of(ran.error()), "Editor said so.") << c.name;
    }
    EXPECT_EQ(run.phase, c.phase) << c.name;
    EXPECT_EQ(run.editor_close, result) << c.name;  // kept also after a failed close
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back().key, "editor_close") << c.name;
    release_task();
  }
}

// Storing progress and reporting it to the task are separate: the stored entry appears in both
// halves, the report only while the last step is running.
TEST_F(ProductionStepsTest, FingerprintStageIsPublishedUntilItsGuardEnds) {
  ProductionRun run = line();
  run.steps = {{"inspect", "Check", "running", "", "t", std::nullopt}};
  {
    // The guard needs a name: a discarded one would be destroyed at once and take the entry with
    // it.
    auto guard = steps->publish_unity_progress(*f.service, run, task());
    auto entry = f.service->progress().read("n3-1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->stage, UnityStage::Fingerprint);
    EXPECT_EQ(progress_payloads().size(), 1U);
  }
  EXPECT_FALSE(f.service->progress().read("n3-1"));

  run.steps.back().state = "succeeded";
  {
    auto guard = steps->publish_unity_progress(*f.service, run, task());
    EXPECT_TRUE(f.service->progress().read("n3-1"));
    EXPECT_EQ(progress_payloads().size(), 0U);  // no running step: stored, not reported
  }
  {
    // Built for the same line id and a step that has already ended, so the entry read below comes
    // from the context's own report, the earlier guard having removed its entry.
    UnityStepContext context(*f.service, task(), "n3-1", run.steps.back());
    UnityProgress progress;
    context.report_unity_progress(progress);
    EXPECT_TRUE(f.service->progress().read("n3-1"));
  }
  EXPECT_FALSE(f.service->progress().read("n3-1"));  // the context's end erased it
}

TEST_F(ProductionStepsTest, TextureImportStageRunsTheFrameAndStopsOnCancellationDuringTheRun) {
  using texture_report_fixtures::facts_of;
  using texture_report_fixtures::report;
  const TextureInfo after = texture_report_fixtures::texture("Assets/a.png", 1024, "DXT5");
  TexturePlanEntry entry;
  // The plan is copied from the texture that the recheck will report, so path, size, format and
  // bytes agree and the import can be confirmed.
  entry.proposed = {after.path, TexturePlatform::Pc, after.max_size, after.format};
  entry.estimated_bytes = after.estimated_bytes;
  const Value rechecked = {{"facts", {{"textureMemory", facts_of(report(TexturePlatform::Pc, {after}),
                                                                  report(TexturePlatform::Android, {}))}}}};
  int rechecks = 0;
  auto with_recheck = std::make_shared<ProductionSteps>(ProductionStepsParts{
      clock(), [&](const ProductionService&, ProductionRun& run, TaskContext&) -> kiv::Result<void, AppErrorV1> {
        ++rechecks;
        run.result = rechecked;
        return kiv::ok;
      }, {}, {}});

  ProductionRun run = line();
  ProtectedStepIds ids;
  auto ran = with_recheck->run_texture_import_step(*f.service, run, task(), ids, {entry}, TexturePlatform::Pc,
                                                   {entry}, true, TextureRank::Excellent);
  ASSERT_TRUE(ran) << ran.error().code << " " << detail_of(ran.error());
  EXPECT_EQ(run.phase, "succeeded");
  EXPECT_EQ(rechecks, 1);
  std::vector<std::string> keys;
  for (const ProductionStep& step : run.steps) keys.push_back(step.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"snapshot", "texture_memory", "inspect"}));
  EXPECT_EQ(run.revisions.front().before, ProductionStepKind::TextureMemory);
  ASSERT_TRUE(ids.snapshot_id && ids.revision_id);

  // A cancelled task: nothing is protected, recorded or rechecked.
  release_task();
  ProductionRun second = line();
  // Cancelled after release_task(), so that the cancellation applies to a new task and not to the
  // one the first half used.
  cancel_task();
  ProtectedStepIds second_ids;
  // The protecting step refuses a cancelled task before anything is taken.
  auto refused = with_recheck->run_texture_import_step(*f.service, second, task(), second_ids, {entry},
                                                       TexturePlatform::Pc, {entry}, true, TextureRank::Excellent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.task.cancelled");
  EXPECT_FALSE(second_ids.snapshot_id);
  // The counter runs on from the first half, so 1 means that the refused call added no recheck.
  EXPECT_EQ(rechecks, 1);
}

}  // namespace production_steps_test
