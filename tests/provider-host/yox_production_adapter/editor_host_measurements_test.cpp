// The editor package's measurements against the back end's readers: the
// Editor stand-in (the mono host running the embedded package) answers
// production bridge commands whose receipts pass the serving host's checks,
// and whose evidence reads where the jobs read it: candidate footprints and
// budgets in the prediction and the budget view, the texture memory in the
// texture plan and, after an import, in the import's recheck, the
// face-tracking facts and the creator menu they offer, the material use of
// the lighting review, the material paths of the Recipe checks, the shader
// guidance, the SDK's review with its fix, the optimizer's report in its
// strict form, and the interactive creator patch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "editor_host_measured_assets.hpp"
#include "editor_host_project.hpp"
#include "orchestrator/yox_production/analyses/budget_estimate.hpp"
#include "orchestrator/yox_production/analyses/prediction.hpp"
#include "orchestrator/yox_production/face_tracking/avatar_facts.hpp"
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"
#include "orchestrator/yox_production/jobs/sdk_fix_job.hpp"
#include "orchestrator/yox_production/lighting/lighting.hpp"
#include "orchestrator/yox_production/lines/line_lookups.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"
#include "orchestrator/yox_production/texture_memory/texture_import_checks.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"
#include "orchestrator/yox_production/texture_memory/texture_plan.hpp"
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"
#include "orchestrator/yox_recipe_materials/facts_evidence.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/yox_production_adapter/bridge_command.hpp"
#include "provider-host/yox_production_adapter/sdk_review_check.hpp"
#include "provider-host/yox_production_routes/production_setup.hpp"
#include "work_project_fixture.hpp"

namespace editor_host_measurements_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
namespace assets = editor_host_measured_assets;
using kiv::json::Value;
using kiv::orchestrator::BridgeOperation;
using work_project_fixture::detail_of;

// Line "R" of a work project holding the measured Avatar, its coat and hat,
// prepared and assembled by the Editor stand-in with the serving host's
// receipt checks; `optimizer` locks the optimizer in the project.
class MeasuredLine : public ::testing::Test {
 protected:
  // The lambda sets the adapter's services while `f` is being constructed, so the receipt checks
  // and the lock probe are in place before the body fills the project and before a command can
  // run.
  explicit MeasuredLine(bool optimizer = false)
      : f([](ph::ProductionAdapterServices& s) {
          s.checks = ph::production_receipt_checks();
          s.lock_probe = kiv::platform::system_editor_lock_probe();
        }) {
    using editor_host_project::asset_file;
    f.verifier->versions[KIV_EDITOR_HOST] = "2022.3.22f1";
    // The line's editor must name the same path and version the verifier is told on the line
    // above; change the two together.
    f.line.editor = {KIV_EDITOR_HOST, "2022.3.22f1"};
    f.line.sources = editor_host_project::prepared_sources();
    // Index 0 is source "s1", the Avatar's package. Listing the measured files there makes them
    // part of that source, including the creator script, which must belong to a source for its
    // menu to be offered and chosen.
    for (const std::string& path : assets::asset_paths(assets::avatar_assets())) f.line.sources[0].asset_paths.push_back(path);
    // This has to come first: it writes the plain Avatar and coat prefabs and a smaller manifest,
    // which the writes below replace. The prefabs' .meta files are not rewritten, so the measured
    // versions keep the fixed GUIDs.
    editor_host_project::write_prefabs(f.project);
    kiv::test_support::write_text(f.project / editor_host_project::kAvatarPrefab,
                                  asset_file("prefab", Value::array({assets::measured_avatar()})));
    kiv::test_support::write_text(f.project / editor_host_project::kCoatPrefab,
                                  asset_file("prefab", Value::array({assets::measured_coat()})));
    assets::write_assets(f.project, assets::avatar_assets());
    // Replaces the manifest from write_prefabs, which locks neither NDMF nor the optimizer.
    // Written any earlier, it would be lost and the optimizer flag would have no effect.
    kiv::test_support::write_text(f.project / "Packages/vpm-manifest.json", assets::manifest(optimizer));
    kiv::test_support::write_text(f.project / ".kiv/yox-run.txt", "R\n");
  }

  ~MeasuredLine() override { kiv::test_support::write_text(f.project / "Temp/kiv-editor-host.quit", ""); }

  // Hands back the receipt or the error and stores neither in the line. Tests that expect a
  // refusal call this directly, so the line keeps the state of the last recorded command.
  kiv::Result<ph::ProductionBridgeReceipt, orch::AppErrorV1> run(
      BridgeOperation operation, const std::optional<orch::AssemblySelection>& selection = std::nullopt,
      const ph::ProductionBridgeOptions& options = {}) {
    work_project_fixture::RecordingStep step;
    return ph::run_production_bridge_command(*f.adapter, f.line, operation, selection, options, step);
  }

  // Runs `operation` and takes its receipt into the line as the steps do.
  ph::ProductionBridgeReceipt run_and_record(BridgeOperation operation,
                                             const std::optional<orch::AssemblySelection>& selection = std::nullopt,
                                             const ph::ProductionBridgeOptions& options = {}) {
    // A failure is reported with EXPECT because gtest's fatal assertions need a function returning
    // void. The caller then gets an empty receipt, and the line keeps its earlier prefabs,
    // fingerprint and result.
    auto receipt = run(operation, selection, options);
    EXPECT_TRUE(receipt) << (receipt ? "" : receipt.error().code + ": " + detail_of(receipt.error()));
    if (!receipt) return {};
    // Later commands are given this line, and facts() and reports() read its result, so all three
    // values must come from the same receipt.
    f.line.prefabs = receipt->prefabs;
    f.line.unity_fingerprint = receipt->project_fingerprint;
    f.line.result = receipt->evidence;
    return *receipt;
  }

  // The Avatar wearing the coat with its switch and the hat on its Head.
  static orch::AssemblySelection selection() {
    using orch::BindingMode;
    // The two items cover both ways of binding: the coat merges its armature into the Avatar's,
    // while the hat hangs on the Head, one of the three bones the Avatar's Animator maps.
    return {editor_host_project::kAvatarPrefab,
            {{"s2", editor_host_project::kCoatPrefab, BindingMode::MergeArmature, "", "Coat", true, true, ""},
             {"s3", editor_host_project::kHatPrefab, BindingMode::AttachToBone, "Head", "", true, true, ""}}};
  }

  // Leaves the line as later commands need it: prefabs measured, scene assembled, and facts()
  // describing the assembly rather than the preparation, whose result the second command replaces.
  void assemble() {
    run_and_record(BridgeOperation::YoxPrepare);
    run_and_record(BridgeOperation::YoxAssemble, selection());
    // Stored once the assembly has been run, because the texture, fix, optimizer and patch
    // commands in these tests pass no selection of their own.
    f.line.selection = selection();
  }

  // Call it only after a receipt has been recorded: the const lookup does not create a missing
  // "facts". The reference points into the line's result, so the next recorded command makes it
  // stale; copy what must outlive that.
  const Value& facts() const { return f.line.result["facts"]; }

  // Parses the evidence afresh on each call, so a call after a recorded import shows the new
  // state. Unreadable evidence marks the test failed and gives an empty list.
  std::vector<orch::TextureMemoryReport> reports() const {
    auto read = orch::read_texture_memory_report(facts()["textureMemory"]);
    EXPECT_TRUE(read) << (read ? "" : detail_of(read.error()));
    return read ? *read : std::vector<orch::TextureMemoryReport>{};
  }

  work_project_fixture::WorkProjectFixture f;
};

// TEST_F default-constructs its fixture, so the optimizer flag is chosen by a subclass. The
// manifest's extra lock is the only difference.
class MeasuredLineWithOptimizer : public MeasuredLine {
 protected:
  MeasuredLineWithOptimizer() : MeasuredLine(true) {}
};

// For square textures in a format the estimator knows, since the result is dereferenced. For
// example, 4096 x 4096 in RGBA32 is 64 MiB at 4 bytes a pixel, and a full mip chain adds a third,
// about 85.3 MiB.
std::uint64_t estimate(std::uint32_t edge, const char* format) {
  return *orch::estimate_texture_bytes(edge, edge, true, format, 1);
}

TEST_F(MeasuredLine, CandidateFootprintsAndBudgetsReadInThePlanReview) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  // Preparation alone is enough here: footprints and budgets are measured on the source prefabs,
  // and the selection is passed straight to the prediction and the budget view.
  run_and_record(BridgeOperation::YoxPrepare);
  ASSERT_EQ(f.line.prefabs.size(), 3U);
  const orch::PrefabCandidate& avatar = f.line.prefabs[0];
  ASSERT_TRUE(avatar.footprint && avatar.parameter_budget);
  // The mesh's 300 indices make 300 / 3 = 100 triangles.
  EXPECT_EQ(avatar.footprint->triangles, 100U);
  EXPECT_EQ(avatar.footprint->meshes, 1U);
  EXPECT_EQ(avatar.footprint->skinned_meshes, 1U);
  EXPECT_EQ(avatar.footprint->material_slots, 1U);
  // Each vertex has a position and a normal of three 4-byte floats, so 24 bytes; each index takes
  // 2. That gives 4800 + 600 = 5400 bytes, with nothing counted for the blend shapes.
  EXPECT_EQ(avatar.footprint->mesh_bytes, 24U * 200U + 2U * 300U);
  // Both textures count at their full edge because their importers' maximum sizes, 4096 and 2048,
  // are not below it.
  EXPECT_EQ(avatar.footprint->texture_bytes, estimate(4096, "RGBA32") + estimate(1000, "BC7"))
      << "the PC sizes of the texture estimate, to the byte";
  EXPECT_TRUE(avatar.footprint->texture_complete && avatar.footprint->mesh_complete);
  EXPECT_EQ(avatar.footprint->phys_bones, 1U);
  EXPECT_TRUE(avatar.footprint->phys_bones_known);
  EXPECT_TRUE(orch::check_footprint_evidence_bounds(f.line.prefabs));

  EXPECT_TRUE(avatar.parameter_budget->expression_parameters_observed);
  ASSERT_EQ(avatar.parameter_budget->expression_parameters.size(), 2U);
  // The face-tracking parameter is a float, which takes 8 synced bits; "Hat" is a bool and takes
  // 1.
  EXPECT_EQ(avatar.parameter_budget->expression_parameters[0].bits, 8U);
  const orch::PrefabCandidate& coat = f.line.prefabs[1];
  ASSERT_TRUE(coat.parameter_budget && coat.parameter_budget->ma_components.size() == 1U);
  EXPECT_EQ(coat.parameter_budget->ma_components[0].path, "");
  EXPECT_TRUE(orch::check_candidate_parameter_budgets(f.line.prefabs));

  const Value prediction = orch::predict_line_footprint(f.line, selection());
  EXPECT_EQ(prediction["available"], true) << prediction.dump();
  // The coat and the hat are selected too, but their renderers name no mesh, so the total stays at
  // the body's 100 triangles and still counts as complete.
  EXPECT_EQ(prediction["total"]["triangles"], 100);
  EXPECT_EQ(prediction["total"]["complete"], true);
  const Value budget = orch::build_parameter_budget_view(f.line.prefabs, selection());
  EXPECT_EQ(budget["status"], "fits") << budget.dump();
  EXPECT_EQ(budget["estimateBits"], 8 + 1 + 1 + 1) << "the Avatar's two, the coat's parameter and its switch";
}

TEST_F(MeasuredLine, AvatarMeasurementsReadWhereTheJobsReadThem) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  assemble();
  const auto read = reports();
  // One report per platform. The first is the PC one, which the texture plan test pairs with
  // TexturePlatform::Pc.
  ASSERT_EQ(read.size(), 2U);
  const orch::TextureInfo& body = read[0].textures[0];
  EXPECT_EQ(body.path, assets::kBodyTexture);
  EXPECT_TRUE(body.editable);
  // 1000 lies between 512 and 1024. The reason given here is why the plan in the next test has an
  // entry for the body texture alone.
  EXPECT_EQ(read[0].textures[1].reason, "non_power_of_two");
  // About 85.3 MiB for the body texture and 1.3 MiB for the detail one, some 86.6 MiB together.
  EXPECT_EQ(read[0].rank, orch::TextureRank::Medium);

  ASSERT_TRUE(orch::read_face_tracking_evidence(facts()["faceTracking"]));
  const Value& face = facts()["faceTracking"];
  EXPECT_EQ(face["expressionParametersObserved"], true);
  // Both synced parameters count, 8 + 1 bits, while the list checked next holds just the one with
  // a face-tracking name.
  EXPECT_EQ(face["sourceSyncedParameterBits"], 9);
  EXPECT_EQ(face["parameters"], Value::parse(R"(["FT/v2/JawOpen"])"));
  auto menus = orch::read_face_tracking_menus(face["patchMenus"]);
  ASSERT_TRUE(menus && menus->size() == 1U);
  EXPECT_EQ((*menus)[0].menu_path, assets::kCreatorMenu);
  // The choice is returned as a pointer into the list passed in, hence the comparison by address;
  // it is valid only while `menus` lives.
  EXPECT_EQ(orch::choose_face_tracking_menu(*menus, (*menus)[0].id, f.line.sources), &(*menus)[0]);

  auto uses = orch::read_material_use_facts(f.line);
  ASSERT_TRUE(uses) << detail_of(uses.error());
  // The hat's renderer has no material and so gives no use. The Avatar's owner is the word
  // "avatar", not its source id, and the coat's renderer path starts at the Avatar, below which
  // the coat now sits.
  ASSERT_EQ(uses->size(), 2U);
  EXPECT_EQ((*uses)[0].owner, "avatar");
  EXPECT_EQ((*uses)[0].renderer, "Body");
  EXPECT_EQ((*uses)[0].material, assets::kBodyMaterial);
  EXPECT_EQ((*uses)[1].owner, "s2");
  EXPECT_EQ((*uses)[1].renderer, "Coat/CoatMesh");
  EXPECT_TRUE(orch::parse_recipe_inspection_receipt(facts()));
  EXPECT_EQ(facts()["materialPaths"], Value::array({assets::kBodyMaterial, editor_host_project::kCoatMaterial}));

  // Neither material's shader is in the project: the lilToon one gets the
  // package guidance.
  EXPECT_EQ(facts()["missingShaderMaterials"], Value::array({assets::kBodyMaterial, editor_host_project::kCoatMaterial}));
  bool guided = false;
  // Other diagnostics may be present, so one match anywhere is enough.
  for (const Value& diagnostic : f.line.result["diagnostics"]) guided |= diagnostic["code"] == "yox.package.guide";
  EXPECT_TRUE(guided) << f.line.result["diagnostics"].dump();

  EXPECT_TRUE(ph::check_sdk_review(facts()["sdkReview"])) << facts()["sdkReview"].dump();
  // The item comes from the MikaCreator.Spinner component on the Avatar's root.
  EXPECT_EQ(orch::fixable_sdk_items(f.line), std::vector<std::string>{assets::kIllegalComponentsFix});
}

TEST_F(MeasuredLine, TexturePlanImportedAndRechecked) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  assemble();
  auto plan = orch::plan_texture_memory(reports()[0], orch::TextureRank::Excellent);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->entries.size(), 1U);
  // BC7 takes 1 byte a pixel against RGBA32's 4, so the format alone brings the body texture from
  // about 85.3 to 21.3 MiB.
  EXPECT_EQ(plan->entries[0].proposed.format, "BC7");
  EXPECT_TRUE(plan->reaches_target);
  ph::ProductionBridgeOptions options;
  options.texture_changes = std::vector<orch::TextureImportChange>{plan->entries[0].proposed};
  const auto receipt = run_and_record(BridgeOperation::YoxTextureImport, std::nullopt, options);
  EXPECT_TRUE(orch::verify_texture_import(receipt.evidence, orch::TexturePlatform::Pc, plan->entries,
                                          plan->entries.size(), true, orch::TextureRank::Excellent));
  EXPECT_EQ(reports()[0].rank, orch::TextureRank::Excellent);

  // A change beyond the reviewed scope is refused before anything is written.
  const std::string meta = kiv::test_support::read_text(f.project / (std::string(assets::kDetailTexture) + ".meta"));
  // Detail.png was reported as no power of two, so it is not among the textures a plan may change.
  options.texture_changes = std::vector<orch::TextureImportChange>{
      {assets::kDetailTexture, orch::TexturePlatform::Pc, 512, "BC7"}};
  auto refused = run(BridgeOperation::YoxTextureImport, std::nullopt, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(detail_of(refused.error()), "Texture import change is outside the reviewed safe scope.");
  // Import settings live in the .meta file, so identical text shows the refusal left them alone.
  EXPECT_EQ(kiv::test_support::read_text(f.project / (std::string(assets::kDetailTexture) + ".meta")), meta);
}

TEST_F(MeasuredLine, SdkFixAppliedLandsInTheLine) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  assemble();
  ph::ProductionBridgeOptions options;
  options.sdk_fixes = std::vector<std::string>{assets::kIllegalComponentsFix};
  const auto receipt = run_and_record(BridgeOperation::YoxSdkFix, std::nullopt, options);
  // Starts with an entry so that the check shows new fixes being added after earlier ones, not
  // replacing them.
  std::vector<std::string> applied = {"earlier fix"};
  orch::append_new_sdk_fixes(applied, orch::read_applied_sdk_fixes(receipt.evidence));
  EXPECT_EQ(applied, (std::vector<std::string>{"earlier fix", assets::kIllegalComponentsFix}));
  EXPECT_TRUE(orch::fixable_sdk_items(f.line).empty()) << "the review after the fix";
}

TEST_F(MeasuredLineWithOptimizer, OptimizerReportPassesStrictly) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  assemble();
  ph::ProductionBridgeOptions options;
  options.optimizer_enabled = true;
  run_and_record(BridgeOperation::YoxOptimizer, std::nullopt, options);
  // The parser works on a copy, so the checks below still read the evidence as the line recorded
  // it.
  Value checked = facts();
  ASSERT_TRUE(orch::parse_optimizer_warnings(checked, true));
  EXPECT_EQ(facts()["optimizerReport"]["state"], "measured");
  EXPECT_EQ(facts()["optimizerReport"]["enabled"], true);
  EXPECT_EQ(facts()["optimizerWarnings"], Value::array({"osc_gimmick_possible"})) << "a face-tracking parameter";

  options.optimizer_enabled = false;
  run_and_record(BridgeOperation::YoxOptimizer, std::nullopt, options);
  EXPECT_EQ(facts()["optimizerReport"]["enabled"], false);
  // With the optimizer switched off the key is absent, not an empty list.
  EXPECT_FALSE(facts().contains("optimizerWarnings"));
}

// The interactive patch: the player's answer is waiting for the Editor's
// first repaint, after the creator's menu ran.
TEST_F(MeasuredLine, CreatorPatchFinishedAndCancelledInTheEditor) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  assemble();
  auto menus = orch::read_face_tracking_menus(facts()["faceTracking"]["patchMenus"]);
  ASSERT_TRUE(menus && !menus->empty());
  ph::ProductionBridgeOptions options;
  options.face_tracking_patch = orch::FaceTrackingPatch{(*menus)[0].id, facts()["avatarGlobalObjectId"].get<std::string>(), true};

  // The answer must be on disk before the command starts, because the command returns only once
  // the patch has ended.
  kiv::test_support::write_text(f.project / "Temp/kiv-editor-host.click", "Cancel");
  auto cancelled = run(BridgeOperation::YoxFtPatch, std::nullopt, options);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(detail_of(cancelled.error()), "The player cancelled the creator's face-tracking patch.");
  // Cancelling does not undo what the creator's menu already wrote; it only keeps the patch from
  // being recorded in ProjectSettings.
  EXPECT_TRUE(fs::exists(f.project / assets::kCreatorAppliedFile)) << "the creator's menu ran";
  EXPECT_FALSE(fs::exists(f.project / "ProjectSettings/KIV.FaceTracking.json"));

  // The cancelled run was not recorded, so the line still holds the assembled state, and the same
  // menu id and Avatar id serve again.
  kiv::test_support::write_text(f.project / "Temp/kiv-editor-host.click", "Finish");
  const auto finished = run_and_record(BridgeOperation::YoxFtPatch, std::nullopt, options);
  EXPECT_EQ(facts()["faceTracking"]["manualReplayRequired"], true);
  EXPECT_TRUE(fs::exists(f.project / "ProjectSettings/KIV.FaceTracking.json"));
  // The search includes the quotes, so it matches a whole JSON string and not a longer name such
  // as FaceTrackingSetup.
  EXPECT_NE(kiv::test_support::read_text(f.project / editor_host_project::kScenePath).find("\"FaceTracking\""),
            std::string::npos)
      << "the patched Avatar was saved";
}

}  // namespace editor_host_measurements_test
