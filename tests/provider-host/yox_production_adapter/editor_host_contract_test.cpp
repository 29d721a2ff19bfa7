// The editor package against the back end's readers: the Editor stand-in
// (the mono host running the embedded package) answers production bridge
// commands, whose receipts pass every check of the serving host and the
// checks of the jobs that act on them (the Recipe outcome, the fit baseline
// and saved fits, the removal's evidence, the turntable frames, the Recipe
// built from the used sources), and, opened for the user, answers the open,
// upload, local-test and close exchanges and writes the fit change report
// the line's fit view reads. The hand-off launcher sees its handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "editor_host_project.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_production/fits/outfit_fit_lists.hpp"
#include "orchestrator/yox_production/jobs/assembly_job.hpp"
#include "orchestrator/yox_production/jobs/editor_close_result.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/outfit_removal/outfit_removal.hpp"
#include "orchestrator/yox_production/release/turntable_frames.hpp"
#include "orchestrator/yox_recipe/recipe_building.hpp"
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"
#include "orchestrator/yox_recipe_materials/facts_evidence.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/plan_routes/editor_handoff_launcher.hpp"
#include "provider-host/yox_production_adapter/bridge_command.hpp"
#include "provider-host/yox_production_adapter/editor_exchanges.hpp"
#include "provider-host/yox_production_routes/production_setup.hpp"
#include "unity-bridge/bridge/bridge_progress.hpp"
#include "work_project_fixture.hpp"

namespace editor_host_contract_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;
using kiv::orchestrator::BridgeOperation;
using work_project_fixture::detail_of;

// The line "R" of a work project the Editor stand-in plays Unity for, with
// the serving host's receipt checks and the system's lock probe.
struct EditorHost {
  // The callback swaps in the real receipt checks and lock probe; the body then prepares the line
  // and the project on disk, which the fixture must have created by then.
  EditorHost()
      : f([](ph::ProductionAdapterServices& s) {
          s.checks = ph::production_receipt_checks();
          s.lock_probe = kiv::platform::system_editor_lock_probe();
        }) {
    // The verifier is told the version for the same path the line names below, so both agree on
    // which Editor runs. The first test expects this version back in the receipt.
    f.verifier->versions[KIV_EDITOR_HOST] = "2022.3.22f1";
    f.line.editor = {KIV_EDITOR_HOST, "2022.3.22f1"};
    f.line.sources = editor_host_project::prepared_sources();
    editor_host_project::write_prefabs(f.project);
    // Names the same run as the line, "R"; the trailing line break is part of what the readers
    // have to accept.
    kiv::test_support::write_text(f.project / ".kiv/yox-run.txt", "R\n");
  }

  // The body runs before the member f is destroyed, so the project folder is still there to take
  // the quit file.
  ~EditorHost() {
    // An Editor left open by a failed test goes with its project.
    kiv::test_support::write_text(f.project / "Temp/kiv-editor-host.quit", "");
  }

  // Returns the receipt without touching the line, so a test can look at a refusal or compare the
  // receipt with the line's earlier state. Use run_and_record when the next command has to build
  // on the result.
  kiv::Result<ph::ProductionBridgeReceipt, AppErrorV1> run(
      BridgeOperation operation, const std::optional<orch::AssemblySelection>& selection = std::nullopt,
      const ph::ProductionBridgeOptions& options = {}) {
    // Each command gets a fresh step recorder, which is dropped on return; the tests judge the
    // receipt alone.
    work_project_fixture::RecordingStep step;
    return ph::run_production_bridge_command(*f.adapter, f.line, operation, selection, options, step);
  }

  // Runs `operation` and takes its receipt into the line.
  void run_and_record(BridgeOperation operation, const std::optional<orch::AssemblySelection>& selection = std::nullopt,
                      const ph::ProductionBridgeOptions& options = {}) {
    auto receipt = run(operation, selection, options);
    // A failed ASSERT leaves only this helper, not the calling test. The test then goes on with
    // the line as it was before, so the first failure reported is the one to read.
    ASSERT_TRUE(receipt) << receipt.error().code << ": " << detail_of(receipt.error());
    record(*receipt);
  }

  // Takes the receipt into the line as the inspection step does.
  void record(const ph::ProductionBridgeReceipt& receipt) {
    // All three are replaced together: later commands are checked against this fingerprint, and
    // the fact readers use this result. Mixing values of two receipts would describe a project
    // state that never existed.
    f.line.prefabs = receipt.prefabs;
    f.line.unity_fingerprint = receipt.project_fingerprint;
    f.line.result = receipt.evidence;
  }

  // Hooks for an exchange that is never cancelled and whose progress reports are dropped.
  ph::ExchangeTask task() {
    ph::ExchangeTask hooks;
    hooks.fail_if_cancelled = []() -> kiv::Result<void, AppErrorV1> { return {}; };
    hooks.report_progress = [](Value) {};
    return hooks;
  }

  work_project_fixture::WorkProjectFixture f;
};

// Follows one prepare command from receipt to line, then shows that a second process sees the same
// project and that a differing fingerprint is refused.
TEST(EditorHostContract, CandidatesFingerprintAndPreviewsPassTheReceiptChecks) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  EditorHost h;
  auto prepared = h.run(BridgeOperation::YoxPrepare);
  ASSERT_TRUE(prepared) << prepared.error().code << ": " << detail_of(prepared.error());
  EXPECT_TRUE(fs::is_regular_file(h.f.project / editor_host_project::kScenePath));
  // The assertion guards the fixed indexes 0 to 2 used below.
  ASSERT_EQ(prepared->prefabs.size(), 3U);
  const orch::PrefabCandidate& avatar = prepared->prefabs[0];
  EXPECT_EQ(avatar.source_id, "s1");
  EXPECT_EQ(avatar.name, "Mika");
  EXPECT_TRUE(avatar.is_avatar);
  EXPECT_TRUE(avatar.has_skinned_mesh);
  EXPECT_FALSE(avatar.has_missing_scripts);
  EXPECT_EQ(avatar.humanoid_bones, (std::vector<std::string>{"Hips", "Spine", "Head"}));
  EXPECT_EQ(avatar.prefab_guid, editor_host_project::kAvatarGuid);
  // Paths are relative to the prefab's root, which is itself listed first as the empty path.
  // Parents come before their children.
  EXPECT_EQ(avatar.object_paths, (std::vector<std::string>{"", "Armature", "Armature/Hips", "Armature/Hips/Spine",
                                                           "Armature/Hips/Spine/Head", "Body"}));
  const orch::PrefabCandidate& coat = prepared->prefabs[1];
  EXPECT_FALSE(coat.is_avatar);
  EXPECT_TRUE(coat.has_merge_armature);
  EXPECT_TRUE(coat.humanoid_bones.empty());
  // The candidate stills survive the preview check.
  ASSERT_TRUE(avatar.preview && coat.preview);
  EXPECT_TRUE(orch::check_bridge_preview_file(h.f.project, *avatar.preview));
  EXPECT_TRUE(prepared->project_fingerprint.starts_with("v1:")) << prepared->project_fingerprint;
  EXPECT_EQ(prepared->editor_version, "2022.3.22f1");
  EXPECT_TRUE(prepared->evidence["facts"]["observedSelection"].is_null());
  // The Editor's log tells the run's progress observer the bridge's stages.
  std::vector<std::string> stages;
  // At this point a single command has run, so the expected list describes one pass through the
  // stages. Repeating this after a later command could add that run's stages.
  for (const auto& entry : fs::directory_iterator(h.f.project / ".kiv/logs")) {
    std::istringstream log(kiv::test_support::read_text(entry.path()));
    // The count and the stage carry over from line to line, because the classifier updates both in
    // place; they start afresh for each log file.
    std::uint32_t count = 0;
    orch::UnityStage stage = orch::UnityStage::Starting;
    for (std::string line; std::getline(log, line);) {
      const orch::UnityStage before = stage;
      kiv::unity_bridge::classify_unity_log_line(count, stage, line);
      // Only changes are noted, so repeated lines of a stage add one entry, and the initial
      // Starting stage does not appear in the list.
      if (stage != before) stages.emplace_back(orch::to_string(stage));
    }
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"bridge", "previews", "finishing"}));
  // Recorded before the previews are read, since that reader takes the line and not the receipt.
  // The same step gives the line the fingerprint the next commands rely on.
  h.record(*prepared);
  ASSERT_TRUE(prepared->prefabs[2].preview);
  EXPECT_EQ(orch::read_line_facts_previews(h.f.line),
            (std::vector<std::string>{*avatar.preview, *coat.preview, *prepared->prefabs[2].preview}));

  // Another Editor process opens the saved work scene with the same
  // fingerprint: a change planned against it passes the editor's check.
  auto inspected = h.run(BridgeOperation::YoxInspect);
  ASSERT_TRUE(inspected) << detail_of(inspected.error());
  EXPECT_EQ(inspected->project_fingerprint, prepared->project_fingerprint);
  // The options carry no fix, so this command is meant to fail. That it fails for the missing fix,
  // and not for a changed project, shows that the recorded fingerprint matched.
  auto fixed = h.run(BridgeOperation::YoxSdkFix);
  ASSERT_FALSE(fixed);
  EXPECT_EQ(detail_of(fixed.error()), "The SDK fix request names no fix.");
  // Only the line's copy changes, the project does not. The request still names no fix, yet the
  // answer is now the changed project, so the fingerprint is checked before the fix.
  h.f.line.unity_fingerprint = "v1:other";
  auto refused = h.run(BridgeOperation::YoxSdkFix);
  ASSERT_FALSE(refused);
  EXPECT_EQ(detail_of(refused.error()), "The work project changed since it was inspected. Inspect it again.");
}

// Inspects a scene that was written by hand, so the facts come from what the scene holds and not
// from an earlier assembly command.
TEST(EditorHostContract, ObservedSelectionFitChangesAndAvatarStills) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  EditorHost h;
  // The coat's Hips moved up by 0.5 since the baseline was taken.
  editor_host_project::write_assembled_scene(h.f.project, "R", editor_host_project::vec(0, 0.5, 0));
  orch::FitBaseline baseline{"0.1", "R", {{"s2", "outfit-ad328846aa18b32a", {}}}};
  // The four paths cover the cases of the comparison: the root and Armature stay as they were and
  // must not be reported, Armature/Hips has moved, and Armature/Gone does not exist in the scene.
  for (const char* path : {"", "Armature", "Armature/Hips", "Armature/Gone"}) {
    baseline.garments[0].objects.push_back({path, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
  }
  // Has to be on disk before the inspection, which compares the scene with it to fill fitChanges.
  ASSERT_TRUE(orch::write_fit_baseline(h.f.project / orch::kFitBaselineRelativePath, baseline));

  auto inspected = h.run(BridgeOperation::YoxInspect);
  ASSERT_TRUE(inspected) << inspected.error().code << ": " << detail_of(inspected.error());
  h.record(*inspected);
  const Value& facts = h.f.line.result["facts"];
  EXPECT_EQ(facts["avatarGlobalObjectId"], editor_host_project::kAvatarId);
  auto observed = orch::read_observed_selection(h.f.line);
  // Two layers are checked: the read itself may fail with an error, or succeed with no selection
  // observed. Only when both hold may the value be reached with two dereferences.
  ASSERT_TRUE(observed && *observed) << (observed ? "null" : observed.error());
  EXPECT_EQ(**observed, editor_host_project::assembled_selection());
  EXPECT_EQ(facts["instances"][0]["globalObjectId"], editor_host_project::kCoatId);
  EXPECT_EQ(facts["avatars"][0]["activeTarget"], true);

  ASSERT_TRUE(facts["fitChanges"].is_array());
  ASSERT_EQ(facts["fitChanges"].size(), 1U);
  auto changes = kiv::json::from_value<orch::GarmentFitChanges>(facts["fitChanges"][0]);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ(changes->source_id, "s2");
  ASSERT_EQ(changes->moved.size(), 1U);
  EXPECT_EQ(changes->moved[0].path, "Armature/Hips");
  // An exact comparison works here because 0.5 has an exact binary form, so no rounding occurs
  // between the scene, the JSON and the double.
  EXPECT_EQ(changes->moved[0].local_position.y, 0.5);
  EXPECT_EQ(changes->missing, (std::vector<std::string>{"Armature/Gone"}));

  std::vector<std::string> views;
  for (const Value& preview : facts["previews"]) {
    views.push_back(preview["view"].get<std::string>());
    EXPECT_TRUE(orch::check_bridge_preview_file(h.f.project, preview["path"].get<std::string>()));
  }
  EXPECT_EQ(views, (std::vector<std::string>{"front", "side", "back"}));
}

// The coat merged with its switch "Coat" (on), the hat on the Head with its
// switch "Hat" (off), both in the group "Looks".
orch::AssemblySelection coat_and_hat() {
  using orch::BindingMode;
  // The coat names no bone because it is merged by its armature, while the hat needs the bone it
  // hangs from. The tests rely on this order: the coat is index 0 and the hat index 1.
  return {editor_host_project::kAvatarPrefab,
          {{"s2", editor_host_project::kCoatPrefab, BindingMode::MergeArmature, "", "Coat", true, true, "Looks"},
           {"s3", editor_host_project::kHatPrefab, BindingMode::AttachToBone, "Head", "Hat", false, false, "Looks"}}};
}

// Only the height varies; the rotation is the identity and the scale is 1, so any other difference
// in a result does not come from the request.
orch::FitObject fit_object(const char* path, double y) { return {path, {0, y, 0}, {0, 0, 0, 1}, {1, 1, 1}}; }

// Assembles three times on one line: both outfits with a fit, then the hat alone on the same
// Avatar, then a copy of the Avatar. Each step needs the state the step before it left.
TEST(EditorHostContract, AssemblyAnswersPassTheRecipeOutcomeAndFitChecks) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  EditorHost h;
  h.run_and_record(BridgeOperation::YoxPrepare);
  ph::ProductionBridgeOptions options;
  // The first fit addresses the coat's root and is applied. The second names an object the coat
  // does not have, which must be listed in fitSkipped and must not fail the command.
  options.fits = {{"s2", {fit_object("", 0.25), fit_object("Armature/Gone", 0)}}};
  h.run_and_record(BridgeOperation::YoxAssemble, coat_and_hat(), options);
  // A copy, not a reference: the later assemblies replace the line's result, and the coat's
  // instance is compared with this first state.
  const Value facts = h.f.line.result["facts"];
  auto observed = orch::read_observed_selection(h.f.line);
  ASSERT_TRUE(observed && *observed) << (observed ? "null" : observed.error());
  EXPECT_EQ(**observed, coat_and_hat());
  EXPECT_EQ(facts["fitSkipped"], Value::parse(R"([{"sourceId":"s2","paths":["Armature/Gone"]}])"));
  const std::string avatar = facts["avatarGlobalObjectId"].get<std::string>();
  // The target names the Avatar, no key for a copy, and both outfits as newly bound.
  EXPECT_TRUE(orch::check_recipe_outcome(h.f.line.result, coat_and_hat(), {avatar, std::nullopt, {"s2", "s3"}}));

  // The baseline reads; its coat root carries the fit, as the float's
  // exact double.
  auto baseline = orch::read_fit_baseline(kiv::test_support::read_text(h.f.project / orch::kFitBaselineRelativePath));
  ASSERT_TRUE(baseline) << baseline.error();
  EXPECT_EQ(baseline->run_id, "R");
  ASSERT_EQ(baseline->garments.size(), 2U);
  EXPECT_EQ(baseline->garments[0].owner_key, "outfit-ad328846aa18b32a");
  EXPECT_EQ(baseline->garments[0].objects[0].path, "");
  // The baseline is taken after the fit was applied, so it holds the requested 0.25 and not the
  // prefab's own position. Later changes are measured from there.
  EXPECT_EQ(baseline->garments[0].objects[0].local_position.y, 0.25);
  EXPECT_EQ(baseline->garments[1].source_id, "s3");

  // On the same Avatar only the hat is bound again, with another label;
  // the coat's instance stays.
  orch::AssemblySelection relabelled = coat_and_hat();
  relabelled.outfits[1].toggle_name = "Cap";
  const orch::RecipeApplyTarget target{avatar, std::nullopt, {"s3"}};
  // Clears the fits of the first assembly, which would otherwise be sent again for a coat that is
  // not bound this time.
  options = {};
  options.apply_target = target;
  h.run_and_record(BridgeOperation::YoxAssemble, relabelled, options);
  EXPECT_TRUE(orch::check_recipe_outcome(h.f.line.result, relabelled, target));
  // The whole instance entry is compared, its object id included, so a coat that was removed and
  // bound again under a new id would fail here.
  EXPECT_EQ(h.f.line.result["facts"]["instances"][0], facts["instances"][0]);
  // The counter-check: the same result must not pass for the earlier selection, whose hat is
  // labelled "Hat" and not "Cap".
  EXPECT_FALSE(orch::check_recipe_outcome(h.f.line.result, coat_and_hat(), target));

  // A copy under a new key is another Avatar.
  const orch::RecipeApplyTarget copy{avatar, "recipe-0123456789abcdef01234567", {"s2", "s3"}};
  options.apply_target = copy;
  h.run_and_record(BridgeOperation::YoxAssemble, relabelled, options);
  EXPECT_TRUE(orch::check_recipe_outcome(h.f.line.result, relabelled, copy));
  // The source Avatar is kept beside its copy, which makes two.
  EXPECT_EQ(h.f.line.result["facts"]["avatars"].size(), 2U);
}

TEST(EditorHostContract, UsedSourcesMakeTheRecipesMaterials) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  EditorHost h;
  h.run_and_record(BridgeOperation::YoxPrepare);
  h.run_and_record(BridgeOperation::YoxAssemble, coat_and_hat());
  // A reference into the line's result, valid only as long as no further command is recorded.
  Value& facts = h.f.line.result["facts"];
  // The ids go beyond the selection's two outfits: the Avatar's source s1 is there, and so is s5,
  // which the selection does not name.
  EXPECT_EQ(facts["usedSourceIds"], Value::parse(R"(["s1","s2","s3","s5"])"));
  // The Recipe save reads the installed package versions the receipt
  // keeps beside the facts.
  ASSERT_FALSE(facts.contains("packageVersions"));
  auto recipe = orch::build_recipe_from_assembled_avatar(h.f.line, "recipe-1", "Mika", std::nullopt);
  ASSERT_TRUE(recipe) << recipe.error().code << ": " << detail_of(recipe.error());
  std::vector<std::string> packages;
  for (const auto& material : recipe->materials) packages.push_back(material.package_name);
  // The order is part of the expectation and differs from that of the ids: the shared package
  // comes first, ahead of the packages of the Avatar and the outfits.
  EXPECT_EQ(packages, (std::vector<std::string>{"shared.unitypackage", "mika.unitypackage", "coat.unitypackage",
                                                "hat.unitypackage"}));
}

// Takes the removal through its three stages: the inventory the assembly offers, the receipt of
// the removal, and a new inspection compared with the state before.
TEST(EditorHostContract, RemovalInventoryAndReceiptPassTheRemovalChecks) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  EditorHost h;
  h.run_and_record(BridgeOperation::YoxPrepare);
  h.run_and_record(BridgeOperation::YoxAssemble, coat_and_hat());
  // Set by hand because record() does not fill the selection, and the copy taken next should carry
  // it.
  h.f.line.selection = coat_and_hat();
  // Must be a copy taken before the removal: the inspection below overwrites the line, and the
  // final check needs both states. The inventories are read from this copy for the same reason.
  const orch::ProductionRun before = h.f.line;
  const Value& inventories = before.result["facts"]["outfitRemoval"];
  ASSERT_TRUE(orch::read_outfit_removal_evidence(before.result["facts"]));
  ASSERT_EQ(inventories.size(), 2U);
  // Inventories follow the order of the outfits, so index 1 is the hat, as the source id confirms
  // below.
  auto hat = kiv::json::from_value<orch::OutfitRemoval>(inventories[1]);
  ASSERT_TRUE(hat) << hat.error().message;
  EXPECT_EQ(hat->source_id, "s3");
  EXPECT_EQ(hat->blocked_reason, "");
  EXPECT_TRUE(orch::is_valid_outfit_removal(*hat));

  ph::ProductionBridgeOptions options;
  // The inventory goes back to the Editor as it was read, so the deleted ids in the receipt can be
  // held against the very list that was requested.
  options.outfit_removal = *hat;
  // The receipt stays out of the line on purpose; the line's after-state comes from the separate
  // inspection, which observes the scene anew.
  auto removed = h.run(BridgeOperation::YoxOutfitRemove, std::nullopt, options);
  ASSERT_TRUE(removed) << removed.error().code << ": " << detail_of(removed.error());
  const Value& receipt_facts = removed->evidence["facts"];
  EXPECT_TRUE(orch::read_outfit_removal_evidence(receipt_facts));
  ASSERT_EQ(receipt_facts["outfitRemovalApplied"].size(), 1U);
  auto applied = kiv::json::from_value<orch::OutfitRemovalApplied>(receipt_facts["outfitRemovalApplied"][0]);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->source_id, "s3");
  EXPECT_EQ(applied->avatar_global_object_id, hat->avatar_global_object_id);
  EXPECT_TRUE(orch::deleted_ids_match_inventory(*hat, applied->deleted_object_ids));

  h.run_and_record(BridgeOperation::YoxInspect);
  EXPECT_TRUE(orch::verify_outfit_removal_facts(before, h.f.line, "s3"));
  // The counter-check: the coat was not removed, so the same two states must not prove the removal
  // of s2.
  EXPECT_FALSE(orch::verify_outfit_removal_facts(before, h.f.line, "s2"));
}

// Bakes frames from an assembled Avatar and reads them back through the checks the bake job uses,
// with the fingerprint tying the frames to the scene.
TEST(EditorHostContract, TurntableFramesPassTheBakeChecks) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  EditorHost h;
  h.run_and_record(BridgeOperation::YoxPrepare);
  h.run_and_record(BridgeOperation::YoxAssemble, coat_and_hat());
  // Kept as a copy from before the bake, so it can be compared with the receipt and serve as the
  // expected value for the turntable facts.
  const std::string fingerprint = h.f.line.unity_fingerprint;
  auto baked = h.run(BridgeOperation::YoxTurntable);
  ASSERT_TRUE(baked) << baked.error().code << ": " << detail_of(baked.error());
  EXPECT_EQ(baked->project_fingerprint, fingerprint) << "the bake leaves the scene as it was";
  auto turntable = orch::read_turntable_facts(baked->evidence["facts"]["turntable"], h.f.project, fingerprint,
                                              "2026-03-01T10:00:00.000Z");
  ASSERT_TRUE(turntable) << turntable.error().code << ": " << detail_of(turntable.error());
  EXPECT_EQ(turntable->frames, 60U);
  EXPECT_EQ(turntable->size, 512U);
  // The first and the last index: 60 frames are numbered 0 to 59, so an off-by-one in the
  // numbering shows at one of the ends.
  for (std::uint32_t index : {0U, 59U}) {
    auto frame = orch::resolve_turntable_frame_path(h.f.project, turntable->command_id, index);
    ASSERT_TRUE(frame) << detail_of(frame.error());
    // Only the PNG signature at the start is compared; the size and the content of the picture are
    // not looked at here.
    EXPECT_TRUE(kiv::test_support::read_text(*frame).starts_with("\x89PNG\r\n\x1a\n"));
  }
}

// One Editor session serves all the exchanges, so their order is fixed: the opening comes first,
// and the close last because it ends the session.
TEST(EditorHostContract, TheOpenEditorAnswersOpenUploadLocalTestAndClose) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  EditorHost h;
  editor_host_project::write_assembled_scene(h.f.project, "R");
  // No bridge command has run in this test, so the Avatar's id is put into the line by hand. It is
  // the id of the Avatar in the scene written above.
  h.f.line.result = Value{{"facts", {{"avatarGlobalObjectId", editor_host_project::kAvatarId}}}};

  auto opened = ph::open_work_project_for_sdk(*h.f.adapter, h.f.line, h.task());
  ASSERT_TRUE(opened) << opened.error().code << ": " << detail_of(opened.error());
  EXPECT_EQ((*opened)["avatarSelected"], true);
  // Asked through the system's lock probe, so it shows that a process really holds the project,
  // not just that the exchange answered.
  EXPECT_TRUE(ph::work_project_held(*h.f.adapter, h.f.line));

  std::vector<std::string> stages;
  // The last member is the picture's path, left out here. A refusal by the panel is an answer and
  // not an error: the Result holds a value whose outcome is "failed".
  auto upload = ph::run_upload_exchange(*h.f.adapter, h.f.line, {"upload-1", "Mika", std::nullopt}, h.task(),
                                        [&](const orch::SdkTaskProgress& p) { stages.push_back(p.stage); });
  ASSERT_TRUE(upload) << upload.error().code << ": " << detail_of(upload.error());
  // A first upload needs a picture: the stand-in's panel refuses without one.
  EXPECT_EQ(upload->outcome, "failed");
  EXPECT_EQ(upload->reason, "thumbnail_missing");
  kiv::test_support::write_text(h.f.project / ".kiv/previews/R-open/front.png", "png");
  // A new id sets this request apart from the refused one. The progress stages of both uploads
  // gather in the same list, which is only checked for not being empty.
  upload = ph::run_upload_exchange(*h.f.adapter, h.f.line, {"upload-2", "Mika", ".kiv/previews/R-open/front.png"},
                                   h.task(), [&](const orch::SdkTaskProgress& p) { stages.push_back(p.stage); });
  ASSERT_TRUE(upload) << upload.error().code << ": " << detail_of(upload.error());
  EXPECT_EQ(upload->outcome, "succeeded") << upload->detail;
  EXPECT_EQ(upload->blueprint_id, "avtr_0f0e0d0c-0b0a-4090-8070-605040302010");
  EXPECT_EQ(upload->first_upload, true);
  EXPECT_EQ(upload->sdk_sign_in, "panel");
  EXPECT_EQ(upload->can_publish_avatars, true);
  EXPECT_FALSE(stages.empty());

  // The empty callback means that nobody listens to the progress of this exchange.
  auto tested = ph::run_local_test_exchange(*h.f.adapter, h.f.line, "test-1", h.task(), {});
  ASSERT_TRUE(tested) << tested.error().code << ": " << detail_of(tested.error());
  EXPECT_EQ(tested->outcome, "succeeded") << tested->detail;
  // The started marker must be gone once the test has ended, so it cannot be taken for the start
  // of a later one.
  EXPECT_FALSE(fs::exists(h.f.project / ".kiv/bridge/yox-test.started"));

  // With a baseline, the close's save writes the fit change report, newer
  // than the line's last observation.
  h.f.line.observed_at = "2020-01-01T00:00:00.0000000Z";
  // The baseline holds a single path that the scene lacks, so the report must contain exactly one
  // garment with one missing object.
  orch::FitBaseline baseline{"0.1", "R", {{"s2", "outfit-ad328846aa18b32a", {{"Armature/Gone", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}}}}};
  ASSERT_TRUE(orch::write_fit_baseline(h.f.project / orch::kFitBaselineRelativePath, baseline));
  auto closed = ph::run_editor_close_exchange(*h.f.adapter, h.f.line, h.task());
  ASSERT_TRUE(closed) << closed.error().code << ": " << detail_of(closed.error());
  EXPECT_EQ(closed->outcome, "saved") << closed->detail;
  // All three flags are needed for a full close: saved scenes or assets alone would not show that
  // the Editor has gone.
  EXPECT_TRUE(closed->scenes_saved && closed->assets_saved && closed->editor_closed);
  EXPECT_EQ(closed->reason, "");
  // The same probe as after the opening, now with the opposite answer: the lock went with the
  // process.
  EXPECT_FALSE(ph::work_project_held(*h.f.adapter, h.f.line));
  // Read after the close because the report is written by its save; the line itself was not
  // inspected again.
  const auto current = orch::current_fit_changes(h.f.line);
  ASSERT_EQ(current.size(), 1U);
  EXPECT_EQ(current[0].missing, (std::vector<std::string>{"Armature/Gone"}));
}

// Launches three times with one request: on a missing folder, on the real project, and again while
// the Editor is still open.
TEST(EditorHostContract, TheHandoffLauncherSeesTheHandshake) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  EditorHost h;
  // A core file with outdated content, put there before the launch so that the test can tell a
  // rewritten file from one that was left alone.
  kiv::test_support::write_text(h.f.project / "Packages/com.tu-m.kiv/Editor/Bridge/BridgeEntryPoint.cs", "stale");
  auto launcher = ph::make_editor_handoff_launcher(std::chrono::seconds(60));
  ph::HandoffLaunch launch;
  launch.editor_exe = KIV_EDITOR_HOST;
  // The missing folder is tried first, before any Editor runs, so the refusal can only come from
  // the folder check.
  launch.project_path = h.f.project / "gone";
  auto missing = launcher->launch_and_await_handshake(launch);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("The project folder is missing: ")) << missing.error();
  launch.project_path = h.f.project;
  auto answered = launcher->launch_and_await_handshake(launch);
  ASSERT_TRUE(answered) << answered.error();
  // Success has two layers: the Result holds a value, and that value is false once the handshake
  // was seen. Testing the Result alone would not tell the two apart.
  EXPECT_FALSE(*answered) << "the handshake came";
  // The core files were brought up to date; the production files are not
  // the launcher's to write.
  EXPECT_FALSE(ph::check_bridge_package_file_differs(h.f.project, kiv::unity_bridge::core_bridge_package_files()[0]));
  EXPECT_NE(kiv::test_support::read_text(h.f.project / "Packages/com.tu-m.kiv/Editor/Bridge/BridgeEntryPoint.cs"),
            "stale");
  EXPECT_FALSE(fs::exists(h.f.project / "Packages/com.tu-m.kiv/Editor/Yox"));

  // The Editor stays open and holds the project: a second launch refuses at once.
  auto again = launcher->launch_and_await_handshake(launch);
  // The refusal is the Result's error, unlike a handshake that did not come, and its text is
  // compared in full. The Editor is still open at the end of the test, and the destructor's quit
  // file ends it.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Unity already has this project open. Close that Editor, then open the hand-off again.");
}

}  // namespace editor_host_contract_test
