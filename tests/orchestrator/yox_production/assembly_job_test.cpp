// The assembly job and the plan confirmation in front of it: gates that
// record nothing, the steps for a new base and for Recipe adjustments, the
// Recipe outcome check, the undo, the applied fits, and the record file
// written once.
#include "orchestrator/yox_production/jobs/assembly_job.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "production_job_fixture.hpp"

namespace assembly_job_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_job_fixture::coat_outfit;
using production_job_fixture::prepared_line;
using production_job_fixture::step_keys_and_states;
using production_service_fixture::detail_of;
using Names = std::vector<std::string>;

// Key of the stored line that the tests load and store; it is also the first part of the record
// file's name.
constexpr const char* kRun = "n3-asm";
constexpr const char* kAvatarId = "GlobalObjectId_V1-2-mika";

// The source id and path match the second source and prefab candidate that the fixture adds to the
// line, so a selection with the hat refers to something the line knows.
OutfitSelection hat_outfit() {
  return {"s4", "Assets/Hat/Hat.prefab", BindingMode::AttachToBone, "Head", "Hat", false, true, ""};
}

// What Unity reports after binding `selection` on the Avatar `identity`.
WorkProjectInspection assembled(const AssemblySelection& selection, const std::string& identity) {
  // The job reads the Editor version, the Unity fingerprint and the two facts from this record.
  // Tests that need a refusal change one of them and leave the others valid, so the error can have
  // one cause only.
  WorkProjectInspection record;
  record.project_fingerprint = "unity:assembled";
  record.editor_version = "2022.3.22f1";
  record.result = Value::object();
  record.result["facts"]["observedSelection"] = kiv::json::to_value(selection);
  record.result["facts"]["avatarGlobalObjectId"] = identity;
  return record;
}

// Stores a prepared line with a coat (s2) and a hat (s4) before each test. Tests change the line
// through stored and store, queue the answers of the fake host, run the job and then read the line
// back from the store, so they see what was saved and not what is in memory.
class AssemblyJobTest : public production_job_fixture::ProductionJobTest {
 protected:
  AssemblyJobTest() {
    ProductionRun line = prepared_line(f.line(kRun));
    line.sources.push_back({"s4", SourceRole::Outfit, "Hat 1", "Hat", "0f3d", {"Assets/Hat/Hat.prefab"}});
    PrefabCandidate hat;
    hat.source_id = "s4";
    hat.path = "Assets/Hat/Hat.prefab";
    hat.name = "Hat";
    line.prefabs.push_back(hat);
    line.project_fingerprint = host->default_fingerprint;
    // Differs from the "unity:assembled" of a queued inspection, so a test can tell facts that
    // were put back from facts the job took over.
    line.unity_fingerprint = "unity:prepared";
    // One older revision is there from the start: a count of 2 means the job added its own, and a
    // count of 1 means it added none or dropped it again.
    line.revisions = {production_run_fixtures::revision("rev-old")};
    line.optimizer = OptimizerState{true, std::string("1.7.0"), std::nullopt};
    FakeWorkProjectHost::make_project(line.project_root);
    // Has to come last, since the tests and the job work on the stored copy.
    store(line);
  }

  // The digest has 64 characters, of which the first 16 go into the record's file name.
  AssemblyRequest request(const AssemblySelection& selection) const {
    AssemblyRequest r;
    r.selection = selection;
    r.plan_digest = std::string(60, 'b') + "c0de";
    return r;
  }
  // Loads the line anew on each call, so a change made to a local copy has no effect until it is
  // stored.
  kiv::Result<void, AppErrorV1> assemble(const AssemblyRequest& r) {
    ProductionRun line = stored(kRun);
    return run_assembly_job(service(), line, r, task());
  }
  // Builds the path by hand, here n3-asm-bbbbbbbbbbbbbbbb.json, so that assembly_record_path can
  // be compared with something other than itself.
  std::filesystem::path record_of(const AssemblyRequest& r) const {
    return service().data_folder() / "records" / (std::string(kRun) + "-" + r.plan_digest.substr(0, 16) + ".json");
  }

  // The base with the coat alone; the hat is left out so that tests can add it as a difference.
  const AssemblySelection dressed{"Assets/Mika/Mika.prefab", {coat_outfit()}};
};

// Both refusals must come before the first write: the stored text stays the same to the byte, and
// the host sees no call, not even the one that protects the project.
TEST_F(AssemblyJobTest, GatesRecordNothing) {
  const std::string before = stored_text(kRun);
  recipes->opaque_patch = true;
  auto refused = assemble(request(dressed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.face_tracking_manual_replay");
  EXPECT_EQ(stored_text(kRun), before);

  // Switched off again so that the changed project is the only reason left for a refusal.
  recipes->opaque_patch = false;
  steps->fingerprint_check = [](const ProductionRun&) -> kiv::Result<FingerprintComparison, AppErrorV1> {
    return FingerprintComparison{false, "kiv-project-tree-v2:other"};
  };
  refused = assemble(request(dressed));
  EXPECT_EQ(refused.error().code, "kiv.yox_production.project_drift");
  EXPECT_EQ(detail_of(refused.error()), "The project changed before assembly. Reinspect it.");
  EXPECT_EQ(stored_text(kRun), before);
  EXPECT_TRUE(host->calls().empty());
}

TEST_F(AssemblyJobTest, AssemblesAndWritesTheRecordOnce) {
  AssemblyRequest r = request(dressed);
  // Offers a fit for the hat as well, though only the coat is selected, to show that fits are
  // filtered by the selection.
  r.fits = {{"s2", "fit-1", "Loose", {}}, {"s4", "fit-2", "Hat fit", {}}};
  ProductionRun line = stored(kRun);
  // One old fit belongs to the coat and must be replaced, the other to a source outside the
  // selection and must go.
  line.applied_fits = {{"s2", "fit-old", "Old", {}}, {"s9", "fit-gone", "Gone", {}}};
  store(line);
  // The fake host hands out queued answers in order, so both must be queued before the job runs.
  host->inspections.push(assembled(dressed, kAvatarId));
  host->fingerprints.push(std::string("kiv-project-tree-v2:assembled"));
  ASSERT_TRUE(assemble(r));

  line = stored(kRun);
  EXPECT_EQ(step_keys_and_states(line), (Names{"snapshot:succeeded", "assembly:succeeded"}));
  EXPECT_EQ(line.steps[0].name, "Protect the prepared project");
  EXPECT_EQ(line.steps[1].name, "Bind selected materials and create their switches");
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(line.completed_at, service().now_text());
  EXPECT_EQ(line.selection, dressed);
  EXPECT_EQ(line.confirmed_digest, r.plan_digest);
  EXPECT_EQ(line.snapshot_id, "snap-1");
  // The snapshot fields hold the state from before the assembly: there was no selection yet, and
  // the optimizer state is the one from the fixture.
  EXPECT_FALSE(line.snapshot_selection);
  EXPECT_EQ(line.snapshot_optimizer, (OptimizerState{true, std::string("1.7.0"), std::nullopt}));
  EXPECT_EQ(line.unity_fingerprint, "unity:assembled");
  EXPECT_EQ(line.project_fingerprint, "kiv-project-tree-v2:assembled");
  EXPECT_EQ(line.result["facts"]["avatarGlobalObjectId"], kAvatarId);
  // The previous facts named an observed selection but no identity.
  EXPECT_TRUE(line.optimizer);
  // Revisions are kept newest first, so the one made by this job is at the front and names the
  // step it was taken before.
  ASSERT_EQ(line.revisions.size(), 2U);
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Assembly);
  // The coat was rebound (its new fit replaces the old one); the hat is not
  // selected; the fit of a source no longer selected is dropped.
  EXPECT_EQ(line.applied_fits, (std::vector<AppliedFit>{{"s2", "fit-1", "Loose", {}}}));
  // The order matters: the project is protected before Unity changes it, the fingerprint is taken
  // from the changed project, and older snapshots are pruned only at the end, when no undo can
  // need them.
  EXPECT_EQ(host->calls(), (Names{"protect_work_project", "assemble_avatar", "fingerprint_work_project",
                                  "prune_work_project_snapshots_except"}));

  const std::string record = kiv::test_support::read_text(record_of(r));
  // The record equals the encoded final line, so it already holds the succeeded phase and the new
  // fingerprints.
  EXPECT_EQ(record, encode_run_document(line));
  EXPECT_EQ(assembly_record_path(service(), kRun, r.plan_digest), record_of(r));

  // The same plan again leaves the first record as it is.
  line.phase = "ready";
  // A finished line is set back to ready, so that the same request, and with it the same record
  // path, can run again.
  store(line);
  host->inspections.push(assembled(dressed, kAvatarId));
  ASSERT_TRUE(assemble(r));
  EXPECT_EQ(kiv::test_support::read_text(record_of(r)), record);
  // Shows that the second run did change the line; without this, the unchanged record above would
  // prove nothing.
  EXPECT_NE(encode_run_document(stored(kRun)), record);
}

TEST_F(AssemblyJobTest, NewBaseStartsAFreshSceneFirst) {
  AssemblyRequest r = request(dressed);
  r.new_base = true;
  // Two inspections are used up in order: first the bare base in its fresh scene, then the dressed
  // Avatar. Swapping them would give each step the other's facts.
  host->inspections.push(assembled(AssemblySelection{"Assets/Mika/Mika.prefab", {}}, kAvatarId));
  host->inspections.push(assembled(dressed, kAvatarId));
  ASSERT_TRUE(assemble(r));
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(step_keys_and_states(line), (Names{"snapshot:succeeded", "inspect:succeeded", "assembly:succeeded"}));
  EXPECT_EQ(line.steps[1].name, "Start a fresh work scene for the new base");
  // The revision is marked as taken before a rebuild, not before an assembly, and the optimizer
  // state is dropped because it described the old scene.
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Rebuild);
  EXPECT_FALSE(line.optimizer);
  const Names calls = host->calls();
  // Only the first three calls are compared. The reserved folder is cleared after the snapshot, so
  // a failure from there on can still be undone.
  EXPECT_EQ(Names(calls.begin(), calls.begin() + 3),
            (Names{"protect_work_project", "clear_reserved_asset_folder", "inspect_work_project"}));
}

// Each kind of adjustment adds its own steps after the assembly. SDK fixes are followed by a new
// inspection, and adjustments that are present but empty add nothing, yet are still used up.
TEST_F(AssemblyJobTest, RecipeAdjustmentStepsFollowTheirConditions) {
  struct Case {
    const char* name;
    RecipeAdjustments adjustments;
    Names steps;
  };
  const RecipeLighting light{std::nullopt, "Assets/Mika/Body.mat", "0.05", "1"};
  const std::vector<Case> cases = {
      {"lighting and optimizer", {{light}, {}, {}, true},
       {"snapshot:succeeded", "assembly:succeeded", "lighting:succeeded", "optimizer:succeeded"}},
      {"sdk fixes only", {{}, {"Fix Write Defaults"}, {}, false},
       {"snapshot:succeeded", "assembly:succeeded", "sdk_fix:succeeded", "inspect:succeeded"}},
      {"nothing to replay", {{}, {}, {}, false}, {"snapshot:succeeded", "assembly:succeeded"}},
  };
  // Overwritten on each call of the fake lighting step. Only the first case has lighting, so
  // finding its values after the loop also shows that the later cases did not call the step.
  std::vector<MaterialLighting> written;
  steps->lighting_limits = [&](ProductionRun&, const std::vector<MaterialLighting>& entries) -> kiv::Result<void, AppErrorV1> {
    written = entries;
    return kiv::ok;
  };
  steps->sdk_fix_step = [](ProductionRun&, const std::vector<std::string>&) -> kiv::Result<void, AppErrorV1> {
    return kiv::ok;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun line = stored(kRun);
    line.phase = "ready";
    // Cleared so that the comparison sees the steps of this case alone.
    line.steps.clear();
    // The adjustments are put both on the line and in the request; after a success the line must
    // no longer carry them, or they would be replayed later.
    line.recipe_adjustments = c.adjustments;
    store(line);
    AssemblyRequest r = request(dressed);
    r.adjustments = c.adjustments;
    ASSERT_TRUE(assemble(r));
    line = stored(kRun);
    EXPECT_EQ(step_keys_and_states(line), c.steps);
    EXPECT_FALSE(line.recipe_adjustments);
    EXPECT_EQ(line.phase, "succeeded");
  }
  EXPECT_EQ(written, (std::vector<MaterialLighting>{{"Assets/Mika/Body.mat", "0.05", "1"}}));
}

// Two messages are told apart. A selection that is missing or cannot be read is "not verified";
// one that can be read but differs, or comes with the wrong identity, "does not match". Each
// refusal happens after Unity has changed the project, so it must end in a restore.
TEST_F(AssemblyJobTest, RecipeOutcomeIsVerified) {
  ProductionRun line = stored(kRun);
  line.result["facts"]["avatarGlobalObjectId"] = kAvatarId;
  store(line);
  const std::string unverified = "Unity did not verify the resulting Recipe settings.";
  const std::string differs = "The observed Avatar does not match the reviewed Recipe outcome.";
  OutfitSelection renamed = coat_outfit("Jacket");
  struct Case {
    const char* name;
    // When set, the Recipe goes onto a copy of the Avatar under this key.
    std::optional<std::string> new_key;
    Value facts;
    std::string detail;  // empty: accepted
  };
  const Value good = assembled(dressed, kAvatarId).result["facts"];
  Value no_selection = good;
  no_selection.erase("observedSelection");
  Value unreadable = good;
  unreadable["observedSelection"] = "Mika";
  Value other_outfit = assembled({"Assets/Mika/Mika.prefab", {renamed}}, kAvatarId).result["facts"];
  Value extra_outfit = assembled({"Assets/Mika/Mika.prefab", {coat_outfit(), hat_outfit()}}, kAvatarId).result["facts"];
  Value other_avatar = assembled(dressed, "GlobalObjectId_V1-2-other").result["facts"];
  Value empty_identity = assembled(dressed, "").result["facts"];
  OutfitSelection unsaved = coat_outfit();
  unsaved.saved = false;
  Value unsaved_switch = assembled({"Assets/Mika/Mika.prefab", {unsaved}}, kAvatarId).result["facts"];
  // The key turns the identity rule round. Without it, the observed identity must equal the
  // target's; with it, the identity must be a new one. So the unchanged identity passes in the
  // last case but fails with "recipe-1234", where it means that no copy was made. An empty
  // identity is a mismatch too.
  const std::vector<Case> cases = {
      {"no observed selection", std::nullopt, no_selection, unverified},
      {"unreadable selection", std::nullopt, unreadable, unverified},
      {"changed outfit", std::nullopt, other_outfit, differs},
      {"extra outfit", std::nullopt, extra_outfit, differs},
      {"other Avatar", std::nullopt, other_avatar, differs},
      {"empty identity", std::nullopt, empty_identity, differs},
      {"the switch shown unsaved", std::nullopt, unsaved_switch, differs},
      {"copy kept the identity", std::string("recipe-1234"), good, differs},
      {"copy with a new identity", std::string("recipe-1234"), other_avatar, ""},
      {"same Avatar", std::nullopt, good, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line = stored(kRun);
    line.phase = "ready";
    // Identity and optimizer are set again in each round, because the accepted copy before the
    // last case leaves a new identity and no optimizer behind.
    line.result["facts"]["avatarGlobalObjectId"] = kAvatarId;
    line.optimizer = OptimizerState{true, std::string("1.7.0"), std::nullopt};
    store(line);
    AssemblyRequest r = request(dressed);
    r.target = RecipeApplyTarget{kAvatarId, c.new_key, {"s2"}};
    WorkProjectInspection record = assembled(dressed, kAvatarId);
    // Only the facts are replaced; Editor version and fingerprint stay valid, so the outcome check
    // alone decides.
    record.result["facts"] = c.facts;
    host->inspections.push(record);
    auto outcome = assemble(r);
    line = stored(kRun);
    if (c.detail.empty()) {
      ASSERT_TRUE(outcome);
      // A new Avatar copy always drops the optimizer state.
      EXPECT_EQ(line.optimizer.has_value(), !c.new_key);
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "kiv.yox_production.recipe_result_unverified");
    EXPECT_EQ(detail_of(outcome.error()), c.detail);
    EXPECT_EQ(line.recovery, "restored");
    // The identity from before the job is back, even in the cases where Unity reported another
    // one.
    EXPECT_EQ(line.result["facts"]["avatarGlobalObjectId"], kAvatarId);
    // The request's selection and digest stay after a failure.
    EXPECT_EQ(line.selection, dressed);
    EXPECT_EQ(line.confirmed_digest, r.plan_digest);
  }
  const Names calls = host->calls();
  // With a target, the host is asked to write onto the existing Avatar and not to assemble a new
  // one.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "assemble_avatar_onto_base"), calls.end());
}

// Three failures, each later in the job than the one before, show how much is undone: nothing to
// undo without a snapshot, a full restore after one, and a kept revision when the restore itself
// fails.
TEST_F(AssemblyJobTest, FailuresAreUndoneFromTheSnapshotOn) {
  // The snapshot itself fails: nothing to restore, no revision.
  host->snapshots.push_error(FakeWorkProjectHost::error("snapshot_failed", "Disk full."));
  auto failed = assemble(request(dressed));
  EXPECT_EQ(failed.error().code, "kiv.yox_production.snapshot_failed");
  ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "failed");
  // Recovery stays empty because the project was not touched before the snapshot failed, and the
  // single revision is the old one.
  EXPECT_FALSE(line.recovery);
  EXPECT_EQ(line.revisions.size(), 1U);
  EXPECT_EQ(step_keys_and_states(line), (Names{"snapshot:failed"}));

  // Another Editor ran: restored, the facts put back, the revision dropped.
  line.phase = "ready";
  store(line);
  WorkProjectInspection drifted = assembled(dressed, kAvatarId);
  // One suffix is enough: the version is compared as a whole, and 2022.3.22f1c1 is not
  // 2022.3.22f1.
  drifted.editor_version = "2022.3.22f1c1";
  host->inspections.push(drifted);
  failed = assemble(request(dressed));
  EXPECT_EQ(failed.error().code, "kiv.yox_production.editor_drift");
  EXPECT_EQ(detail_of(failed.error()), "The actual Editor version changed.");
  line = stored(kRun);
  EXPECT_EQ(line.recovery, "restored");
  EXPECT_EQ(line.unity_fingerprint, "unity:prepared");
  EXPECT_EQ(line.optimizer, (OptimizerState{true, std::string("1.7.0"), std::nullopt}));
  // The job's own revision is gone again, since the restored project is back in the state it
  // described.
  EXPECT_EQ(line.revisions.size(), 1U);
  EXPECT_EQ(line.selection, dressed);

  // The record file cannot be written and the restore fails too.
  line.phase = "ready";
  store(line);
  // A plain file now takes the name of the records folder, so no record can be created below it.
  // The job gets as far as writing its record and fails there.
  FakeWorkProjectHost::write_file(service().data_folder() / "records", "not a folder");
  host->restores.push_error(FakeWorkProjectHost::error("project_open", "Unity holds the project."));
  failed = assemble(request(dressed));
  // The caller gets the error that stopped the job; the failed restore is reported only in the
  // recovery text, with its own code.
  EXPECT_EQ(failed.error().code, "kiv.yox_production.store_failed");
  line = stored(kRun);
  EXPECT_EQ(line.recovery, "restore_failed: kiv.yox_production.project_open");
  // The revision stays this time: the project could not be put back, so the way to the earlier
  // state must remain on the line.
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Assembly);
  EXPECT_EQ(line.phase, "failed");
}

// Goes in through the job object with the Recipe's own request type and must leave the same traces
// as the direct call: the applied fits and a record named after the first 16 characters of the
// digest. The answer is a JSON value that carries the phase.
TEST_F(AssemblyJobTest, RecipeApplicationRunsTheSameJob) {
  ProductionRun line = stored(kRun);
  line.result["facts"]["avatarGlobalObjectId"] = kAvatarId;
  store(line);
  RecipeAssemblyRequest r;
  r.selection = dressed;
  r.target = RecipeApplyTarget{kAvatarId, std::nullopt, {"s2"}};
  r.asset_adjustments = RecipeAdjustments{{}, {}, {}, false};
  r.confirmed_plan_digest = std::string(64, 'd');
  r.fits = {{"s2", "fit-1", "Loose", {}}};
  host->inspections.push(assembled(dressed, kAvatarId));
  const ProductionAssemblyJob job;
  line = stored(kRun);
  auto answered = job.run_assembly_job(service(), line, r, task());
  ASSERT_TRUE(answered);
  EXPECT_EQ((*answered)["phase"], "succeeded");
  EXPECT_EQ(stored(kRun).applied_fits, r.fits);
  EXPECT_TRUE(std::filesystem::exists(service().data_folder() / "records" / "n3-asm-dddddddddddddddd.json"));
}

// Starts from an Avatar already observed wearing the coat with an old fit, while newer fits are
// saved for coat and hat. Confirming compares the wanted selection with the observed one and then
// runs the assembly job, so the tests can tell what was rewritten from what was left alone.
class PlanConfirmationTest : public AssemblyJobTest {
 protected:
  PlanConfirmationTest() {
    ProductionRun line = stored(kRun);
    line.result["facts"]["avatarGlobalObjectId"] = kAvatarId;
    line.result["facts"]["observedSelection"] = kiv::json::to_value(dressed);
    line.applied_fits = {{"s2", "fit-old", "Old", {}}};
    store(line);
    analyses->saved_fits = {{"s2", "fit-1", "Loose", {}}, {"s4", "fit-2", "Hat fit", {}}};
  }
  // Uses the stored line, so it has to be called after the last store whose changes the plan
  // should cover.
  std::string digest_for(const AssemblySelection& selection) const {
    return compute_plan_digest(stored(kRun), selection, analyses->saved_fits);
  }
  kiv::Result<void, AppErrorV1> confirm(const AssemblySelection& selection, const std::string& digest,
                                        bool confirmed = false) {
    return confirm_assembly_plan(service(), kRun, selection, digest, confirmed, task());
  }
};

// Walks through the refusals one at a time. Each round repairs the cause of the previous one
// before it adds its own, so the error code belongs to a single cause, and at the end the host
// must have seen no call at all.
TEST_F(PlanConfirmationTest, RefusalsLeaveTheLineAsItWas) {
  const AssemblySelection hatted{"Assets/Mika/Mika.prefab", {coat_outfit(), hat_outfit()}};
  const std::string digest = digest_for(hatted);
  // The same digest in capitals, made while the line has no Recipe differences. It is used after
  // they are cleared, so letter case is all that separates it from the right one.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ProductionRun line = stored(kRun);
  line.recipe_differences = {{RecipeDifferenceKind::MaterialFileChanged, "m1", "a", std::nullopt, std::nullopt, {}, 0}};
  store(line);
  std::string before = stored_text(kRun);
  auto refused = confirm(hatted, digest_for(hatted));
  EXPECT_EQ(refused.error().code, "kiv.yox_production.recipe_differences_confirmation_required");
  EXPECT_EQ(detail_of(refused.error()), "Confirm the exact Recipe differences in the reviewed plan before assembly.");

  line.recipe_differences.push_back({RecipeDifferenceKind::PrefabMissing, "m2", "b", std::nullopt, std::nullopt, {}, 0});
  store(line);
  before = stored_text(kRun);
  // Confirming does not help here: a changed material file can be accepted, a missing prefab
  // cannot.
  refused = confirm(hatted, digest_for(hatted), true);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.recipe_prefab_missing");
  EXPECT_EQ(detail_of(refused.error()), "Resolve the missing Recipe prefabs before assembly.");
  EXPECT_EQ(stored_text(kRun), before);

  line.recipe_differences.clear();
  store(line);
  before = stored_text(kRun);
  refused = confirm(hatted, upper);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.plan_drift");
  EXPECT_EQ(detail_of(refused.error()), "The reviewed plan changed. Review it again.");
  // A selection that is present but unreadable is refused, whereas one that is absent altogether
  // is accepted and leads to a plain assembly.
  line.result["facts"]["observedSelection"] = 7;
  store(line);
  refused = confirm(hatted, digest_for(hatted));
  EXPECT_EQ(refused.error().code, "kiv.yox_production.inspect_required");
  EXPECT_EQ(detail_of(refused.error()), "Current Avatar relationships need inspection.");

  line.result["facts"]["observedSelection"] = kiv::json::to_value(dressed);
  // The observed selection is valid again, but without an identity there is no way to name the
  // Avatar to be edited.
  line.result["facts"].erase("avatarGlobalObjectId");
  store(line);
  refused = confirm(hatted, digest_for(hatted));
  EXPECT_EQ(refused.error().code, "kiv.yox_production.inspect_required");
  EXPECT_EQ(detail_of(refused.error()), "Reinspect the current Avatar identity before editing.");

  line.result["facts"]["avatarGlobalObjectId"] = kAvatarId;
  store(line);
  steps->fingerprint_check = [](const ProductionRun&) -> kiv::Result<FingerprintComparison, AppErrorV1> {
    return FingerprintComparison{false, "kiv-project-tree-v2:other"};
  };
  before = stored_text(kRun);
  refused = confirm(hatted, digest_for(hatted));
  EXPECT_EQ(refused.error().code, "kiv.yox_production.project_drift");
  EXPECT_EQ(detail_of(refused.error()), "The project changed. Reinspect it before assembly.");
  EXPECT_EQ(stored_text(kRun), before);
  EXPECT_TRUE(host->calls().empty());
}

TEST_F(PlanConfirmationTest, OnlyChangedOutfitsAreWrittenOntoTheObservedAvatar) {
  const AssemblySelection hatted{"Assets/Mika/Mika.prefab", {coat_outfit(), hat_outfit()}};
  host->inspections.push(assembled(hatted, kAvatarId));
  ProductionRun line = stored(kRun);
  line.recipe_differences = {{RecipeDifferenceKind::MaterialFileChanged, "m1", "a", std::nullopt, std::nullopt, {}, 0}};
  store(line);
  // Taken after the differences are stored, and passed with the confirmation that they require.
  const std::string digest = digest_for(hatted);
  ASSERT_TRUE(confirm(hatted, digest, true));
  line = stored(kRun);
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(line.confirmed_digest, digest);
  // The unchanged coat keeps its old fit; only the hat was written.
  EXPECT_EQ(line.applied_fits, (std::vector<AppliedFit>{{"s2", "fit-old", "Old", {}}, {"s4", "fit-2", "Hat fit", {}}}));
  const Names calls = host->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "assemble_avatar_onto_base"), calls.end());
  // The base is the same as the observed one, so no fresh scene is started.
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "clear_reserved_asset_folder"), calls.end());
}

TEST_F(PlanConfirmationTest, NoObservedSelectionOrAnotherAvatarGivesNoTarget) {
  const AssemblySelection hatted{"Assets/Mika/Mika.prefab", {coat_outfit(), hat_outfit()}};
  ProductionRun line = stored(kRun);
  // Without an observed selection there is nothing to compare with, so the whole Avatar is
  // assembled and no target is used.
  line.result["facts"].erase("observedSelection");
  store(line);
  host->inspections.push(assembled(hatted, kAvatarId));
  const std::string digest = digest_for(hatted);
  ASSERT_TRUE(confirm(hatted, digest));
  Names calls = host->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "assemble_avatar"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "clear_reserved_asset_folder"), calls.end());
  EXPECT_EQ(stored(kRun).confirmed_digest, digest);

  // The observed Avatar is another one: a new base, still no target.
  line = stored(kRun);
  line.phase = "ready";
  line.result["facts"]["observedSelection"] = kiv::json::to_value(AssemblySelection{"Assets/Other/Other.prefab", {}});
  store(line);
  // A new base needs two answers: the bare base after the fresh scene, then the dressed Avatar.
  host->inspections.push(assembled({"Assets/Mika/Mika.prefab", {}}, kAvatarId));
  host->inspections.push(assembled(hatted, kAvatarId));
  auto outcome = confirm(hatted, digest_for(hatted));
  ASSERT_TRUE(outcome) << outcome.error().code << " " << detail_of(outcome.error());
  calls = host->calls();
  // This call was absent after the first confirmation, so it must come from the second one.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "clear_reserved_asset_folder"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "assemble_avatar_onto_base"), calls.end());
  EXPECT_EQ(step_keys_and_states(stored(kRun)).back(), "assembly:succeeded");
}

// A bone attachment of a prefab holding a Merge Armature, which Unity would
// merge all the same, is refused before the job protects or changes
// anything. An unsaved state without a switch and a bone named for a merged
// outfit are no such selections: Unity shows neither field, and the outcome
// on the observed Avatar is compared without them.
TEST_F(PlanConfirmationTest, WhatUnityCannotShowIsRefusedBeforeAnyChange) {
  ProductionRun line = stored(kRun);
  for (PrefabCandidate& prefab : line.prefabs) {
    // Marks the hat's candidate only; the coat stays valid, which the second half relies on.
    if (prefab.source_id == "s4") prefab.has_merge_armature = true;  // the hat holds a Merge Armature
  }
  store(line);
  const AssemblySelection hatted{"Assets/Mika/Mika.prefab", {coat_outfit(), hat_outfit()}};
  const std::string before = stored_text(kRun);
  auto refused = confirm(hatted, digest_for(hatted));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.binding_invalid");
  EXPECT_EQ(stored_text(kRun), before);
  EXPECT_TRUE(host->calls().empty());

  // The coat worn without a switch, asked for unsaved and on the Hips.
  line = stored(kRun);
  // The observed coat must have no switch either, or the outfit would count as changed for that
  // reason.
  line.result["facts"]["observedSelection"] = kiv::json::to_value(AssemblySelection{"Assets/Mika/Mika.prefab", {coat_outfit("")}});
  store(line);
  OutfitSelection unswitched = coat_outfit("");
  unswitched.saved = false;
  unswitched.bone = "Hips";
  const AssemblySelection accepted{"Assets/Mika/Mika.prefab", {unswitched}};
  OutfitSelection shown = coat_outfit("");  // as Unity reports it: saved, no bone
  host->inspections.push(assembled({"Assets/Mika/Mika.prefab", {shown}}, kAvatarId));
  auto outcome = confirm(accepted, digest_for(accepted));
  ASSERT_TRUE(outcome) << outcome.error().code << " " << detail_of(outcome.error());
  line = stored(kRun);
  // The line keeps the selection as it was asked for, unsaved and on the Hips, and still counts as
  // matching what Unity reports, because the comparison leaves those two fields out for such an
  // outfit.
  EXPECT_EQ(line.selection, accepted);
  EXPECT_TRUE(recorded_selection_matches_observed(line));
  const Names calls = host->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "assemble_avatar_onto_base"), calls.end());
}

}  // namespace assembly_job_test
