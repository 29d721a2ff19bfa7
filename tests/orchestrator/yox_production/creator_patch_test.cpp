// The face-tracking creator patch: the review's refusals in order and its
// digest, the apply's guards, the undo after a cancelled creator session,
// the kept project after unverified process cleanup, the checks of the
// patched Avatar, and the restore point that predates the first patch.
#include "orchestrator/yox_production/face_tracking/creator_patch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "step_frame_fixture.hpp"

namespace creator_patch_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_service_fixture::detail_of;

const std::string kMenuId(64, 'e');
constexpr const char* kAvatarId = "GlobalObjectId_V1-2-0f3a-100-0";

// Face-tracking facts that keep their contract, listing the coat's menu.
Value face_tracking_facts(bool manual_replay) {
  Value facts = Value::parse(R"({
    "schemaVersion":"0.1","evidence":"unity_source","observedAt":"2026-03-01T10:00:00.0000000Z",
    "state":"observed","runtime":"unknown","builtParameterBudget":"unknown","truncated":false,
    "manualReplayRequired":false,"expressionParametersObserved":true,"sourceSyncedParameterBits":8,
    "meshes":[],"parameters":[],"components":[],"patchMenus":[]})");
  facts["manualReplayRequired"] = manual_replay;
  // The source and script path have to fit the stored line: the review refuses a menu whose source
  // the line did not prepare or whose script lies outside that source's assets.
  facts["patchMenus"].push_back(Value{{"id", kMenuId},
                                      {"sourceId", "s2"},
                                      {"scriptPath", "Assets/Coat/Editor/FaceSetup.cs"},
                                      {"menuPath", "Tools/Coat/Face Tracking"}});
  return facts;
}

// Runs review and apply against one stored production line. The host answers inspections from a
// queue: apply takes the creator session's receipt first and then, if that is good, the inspection
// of the patched Avatar. A test must therefore fill the queue before it calls apply, and in that
// order.
class CreatorPatchTest : public step_frame_fixture::StepFrameTest {
 protected:
  CreatorPatchTest() {
    // The line starts without manual replay, so a later true can only come from a patch.
    edit_line([](ProductionRun& line) { line.result["facts"]["faceTracking"] = face_tracking_facts(false); });
  }

  // The facts the inspection after a patch reports: the same selection and
  // Avatar, marked for manual replay.
  Value patched_facts() const {
    // Reads the stored line at the time of the call, so the selection and Avatar identity match
    // whatever the line holds then. Tests change single fields of the returned copy to stand for a
    // wrong outcome.
    Value facts = stored().result["facts"];
    facts["faceTracking"] = face_tracking_facts(true);
    return facts;
  }
  // A creator session that finished and recorded its boundary, then the
  // inspection of the patched Avatar.
  void script_patch(const Value& inspected) {
    // The two pushes answer two different questions, and their order is the order in which apply
    // asks. Swapped, the session would be judged by the inspection's facts.
    Value receipt = Value::object();
    receipt["faceTracking"]["manualReplayRequired"] = true;
    host->inspections.push(inspection_with(receipt));
    host->inspections.push(inspection_with(inspected));
  }
  // Reviews the line as it is now. The plan covers the line's revision, so a digest taken before
  // an edit may no longer be accepted. ASSERT cannot be used in a function that returns a value,
  // so a refused review is recorded with ADD_FAILURE and gives an empty string.
  std::string digest() {
    auto plan = review_face_tracking_patch(service(), kRun, kMenuId);
    if (!plan) ADD_FAILURE() << plan.error().code << " " << detail_of(plan.error());
    return plan ? (*plan)["planDigest"].get<std::string>() : std::string();
  }
  // Always confirms, so tests that use it reach the checks behind the confirmation.
  kiv::Result<void, AppErrorV1> apply(const std::string& plan_digest) {
    return apply_face_tracking_patch(service(), kRun, kMenuId, plan_digest, true, task());
  }
  // Counts over the host's whole log, which keeps growing through a test. A test with several
  // rounds has to compare with a count taken before.
  std::size_t calls_of(const std::string& slot) {
    const auto calls = host->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), slot));
  }
};

TEST_F(CreatorPatchTest, ReviewRefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::function<void(ProductionRun&)> edit;
    std::string code;
    std::string detail;
  };
  const std::string inspect = "Inspect a completed line before adding face tracking.";
  const std::string unavailable = "Select an unambiguous imported menu from the latest inspection.";
  // Some rows break two things at once to prove which check comes first. The unfinished line also
  // has a foreign fingerprint, yet inspect_required wins; the changed project also lacks its
  // face-tracking facts, yet project_drift wins over receipt_invalid.
  const std::vector<Case> cases = {
      {"not finished", [](ProductionRun& l) { l.phase = "ready"; l.project_fingerprint = "other"; },
       "inspect_required", inspect},
      {"facts show another outfit set",
       [](ProductionRun& l) { l.result["facts"]["observedSelection"]["outfits"].erase(1); }, "inspect_required",
       inspect},
      {"project changed", [](ProductionRun& l) { l.project_fingerprint = "kiv-project-tree-v2:older"; l.result["facts"].erase("faceTracking"); },
       "project_drift", "The project changed. Reinspect it before assembly."},
      {"no face-tracking facts", [](ProductionRun& l) { l.result["facts"].erase("faceTracking"); }, "receipt_invalid",
       "Invalid face tracking facts."},
      {"menu of a source the line did not prepare",
       [](ProductionRun& l) { l.result["facts"]["faceTracking"]["patchMenus"][0]["sourceId"] = "s9"; },
       "face_tracking_menu_unavailable", unavailable},
      {"script outside the source's assets",
       [](ProductionRun& l) { l.result["facts"]["faceTracking"]["patchMenus"][0]["scriptPath"] = "Assets/Other.cs"; },
       "face_tracking_menu_unavailable", unavailable},
      {"no Avatar identity", [](ProductionRun& l) { l.result["facts"]["avatarGlobalObjectId"] = ""; },
       "inspect_required", "The owned Avatar identity is missing."},
  };
  for (const Case& c : cases) {
    // Each edit is undone by storing this copy again at the end of the round. Without that, the
    // first row's phase would make all later rows fail with inspect_required.
    const ProductionRun kept = stored();
    edit_line(c.edit);
    auto plan = review_face_tracking_patch(service(), kRun, kMenuId);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().code, "kiv.yox_production." + c.code) << c.name;
    EXPECT_EQ(detail_of(plan.error()), c.detail) << c.name;
    store(kept);
  }
  // An id of the right length that the facts do not list gets the same refusal as a listed menu
  // that does not qualify.
  auto unknown = review_face_tracking_patch(service(), kRun, std::string(64, 'f'));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "kiv.yox_production.face_tracking_menu_unavailable");
}

TEST_F(CreatorPatchTest, ReviewPlanAndDigestFollowTheLine) {
  auto plan = review_face_tracking_patch(service(), kRun, kMenuId);
  ASSERT_TRUE(plan) << plan.error().code << " " << detail_of(plan.error());
  Value expected = Value::parse(R"({"schemaVersion":"0.1","runId":"n3-line","revision":7,
      "projectFingerprint":"kiv-project-tree-v2:fake","unityFingerprint":"unity-fp-1",
      "menu":{"id":"","sourceId":"s2","scriptPath":"Assets/Coat/Editor/FaceSetup.cs","menuPath":"Tools/Coat/Face Tracking"},
      "avatarGlobalObjectId":"GlobalObjectId_V1-2-0f3a-100-0","execution":"interactive_editor","replay":"manual",
      "requiresTrustedCodeConfirmation":true,"warning":""})");
  // The id and the warning already have their places in the literal as empty strings. Filling them
  // in keeps the key order, on which the hashed text depends.
  expected["menu"]["id"] = kMenuId;
  expected["warning"] = std::string(kCreatorPatchWarning);
  // The digest covers the plan without the digest itself. The right side of an assignment is
  // evaluated first, so the text is written and hashed before operator[] adds the planDigest key.
  expected["planDigest"] = kiv::common::sha256_hex(kiv::json::write_compact(expected));
  EXPECT_EQ(*plan, expected);
  // A second review of an unchanged line gives the same digest, so nothing such as the time of the
  // review may enter the plan.
  EXPECT_EQ(digest(), (*plan)["planDigest"]);

  // The revision alone moves from 7 to 8, and that is enough to outdate a reviewed plan.
  edit_line([](ProductionRun& line) { ++line.revision; });
  EXPECT_NE(digest(), (*plan)["planDigest"]);
}

TEST_F(CreatorPatchTest, ApplyGuardsComeBeforeAnyChange) {
  const std::string current = digest();
  // The run file's text and the host's call count are kept to show later that refusals leave both
  // the record and the project alone.
  const std::string text = kiv::test_support::read_text(f.run_file(kRun));
  const auto calls_before = host->calls().size();
  // The digest is the current one, so the missing confirmation is the only possible reason for the
  // refusal.
  auto unconfirmed = apply_face_tracking_patch(service(), kRun, kMenuId, current, false, task());
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().code, "kiv.yox_production.confirmation_required");
  EXPECT_EQ(detail_of(unconfirmed.error()), "The player must confirm this creator code and its replay limits.");
  EXPECT_EQ(host->calls().size(), calls_before);  // nothing was read

  std::string upper = current;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The digest must match character for character: the same hash in capitals or with a "sha256:"
  // prefix counts as a different plan.
  for (const std::string& other : {upper, "sha256:" + current}) {
    auto drift = apply(other);
    ASSERT_FALSE(drift);
    EXPECT_EQ(drift.error().code, "kiv.yox_production.plan_drift");
    EXPECT_EQ(detail_of(drift.error()), "Review the current creator patch again.");
  }
  // Marks the project as held open. The digest is right and confirmed this time, so apply gets as
  // far as the check for an open project.
  host->held_projects.insert(stored().project_root);
  auto open = apply(current);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().code, "kiv.yox_production.project_open");
  // Covers all the refusals above: the record is unchanged to the byte, and no snapshot was taken,
  // so the guards run before the first lasting step.
  EXPECT_EQ(kiv::test_support::read_text(f.run_file(kRun)), text);
  EXPECT_EQ(calls_of("snapshot_work_project"), 0U);
}

TEST_F(CreatorPatchTest, ThePatchedLineKeepsTheRestorePointOfItsFirstPatch) {
  script_patch(patched_facts());
  auto first = apply(digest());
  ASSERT_TRUE(first) << first.error().code << " " << detail_of(first.error());
  ProductionRun line = stored();
  EXPECT_EQ(line.phase, "succeeded");
  // The earlier confirmation belonged to the line before the patch and must not carry over to the
  // changed project.
  EXPECT_FALSE(line.confirmed_digest);
  ASSERT_TRUE(line.snapshot_id);
  // On the first patch both fields name the same snapshot, the one taken before the creator code
  // ran. They part with the second patch.
  EXPECT_EQ(line.ft_pre_patch_snapshot, line.snapshot_id);
  // New revision entries go to the front, so front() is the one this patch added.
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::FaceTracking);
  EXPECT_EQ(line.revision, 8U);
  EXPECT_EQ(line.steps.back().key, "inspect");
  const std::string first_snapshot = *line.snapshot_id;

  recipes->opaque_patch = true;  // the line now requires manual replay
  // The queue was used up by the first apply, and the digest must be taken anew because that apply
  // raised the revision.
  script_patch(patched_facts());
  auto second = apply(digest());
  ASSERT_TRUE(second) << second.error().code << " " << detail_of(second.error());
  line = stored();
  // The latest snapshot moves on with each patch, while ft_pre_patch_snapshot stays at the first.
  // Overwriting it would lose the only state from before any creator code ran.
  EXPECT_NE(line.snapshot_id, std::optional<std::string>(first_snapshot));
  EXPECT_EQ(line.ft_pre_patch_snapshot, std::optional<std::string>(first_snapshot));
  // Both restore points survive the pruning.
  EXPECT_TRUE(fs::is_directory(fs::path(line.project_root) / ".kiv" / "snapshots" / first_snapshot));
  EXPECT_TRUE(fs::is_directory(fs::path(line.project_root) / ".kiv" / "snapshots" / *line.snapshot_id));
}

TEST_F(CreatorPatchTest, AFailedSessionRestoresAndPutsTheObservationsBack) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string code;
  };
  // The rows fail at successive points: the session itself, its receipt without the replay
  // boundary, and the inspection afterwards with a wrong Avatar or no boundary. The first two
  // queue a single answer because apply must stop before it asks for the second.
  const std::vector<Case> cases = {
      {"player cancelled",
       [&] { host->inspections.push_error(FakeWorkProjectHost::error("face_tracking_cancelled", "Cancelled.")); },
       "kiv.yox_production.face_tracking_cancelled"},
      {"no manual replay boundary", [&] { host->inspections.push(inspection_with(Value::object())); },
       "kiv.yox_production.receipt_invalid"},
      {"another Avatar afterwards",
       [&] {
         Value facts = patched_facts();
         facts["avatarGlobalObjectId"] = "GlobalObjectId_V1-2-ffff-1-0";
         script_patch(facts);
       },
       "kiv.yox_production.face_tracking_target_changed"},
      {"boundary missing afterwards",
       [&] {
         Value facts = patched_facts();
         facts["faceTracking"]["manualReplayRequired"] = false;
         script_patch(facts);
       },
       "kiv.yox_production.face_tracking_target_changed"},
  };
  for (const Case& c : cases) {
    // Taken anew in each round, together with the restore count, so that every comparison is with
    // the state just before this apply.
    const ProductionRun before = stored();
    const std::string plan_digest = digest();
    const std::size_t restores = calls_of("restore_work_project_snapshot");
    // Scripted after the digest, right before apply, so the queued answers are there for this
    // apply alone.
    c.script();
    auto applied = apply(plan_digest);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().code, c.code) << c.name;
    const ProductionRun line = stored();
    // Exactly one more restore: the project is put back once in each round, wherever the patch
    // failed.
    EXPECT_EQ(calls_of("restore_work_project_snapshot"), restores + 1) << c.name;
    EXPECT_EQ(line.recovery, std::optional<std::string>("restored")) << c.name;
    // The record has to go back along with the files. If it kept the new revision entry, facts or
    // fingerprints, it would describe a patched project that no longer exists on disk.
    EXPECT_EQ(line.revisions, before.revisions) << c.name;
    EXPECT_EQ(line.result, before.result) << c.name;
    EXPECT_EQ(line.revision, before.revision) << c.name;
    EXPECT_EQ(line.project_fingerprint, before.project_fingerprint) << c.name;
    EXPECT_EQ(line.unity_fingerprint, before.unity_fingerprint) << c.name;
    // Only the outcome stays visible: the phase is failed although revision and result are as
    // before.
    EXPECT_EQ(line.phase, "failed") << c.name;
    // No patch survived, so no restore point from before a patch may be recorded; the next
    // successful patch has to set its own.
    EXPECT_FALSE(line.ft_pre_patch_snapshot) << c.name;
    // Proves that apply used every scripted answer, and also that nothing is left to be taken by
    // the next round.
    EXPECT_TRUE(host->inspections.empty()) << c.name;
    // The review refuses a line that is not finished, so the next round needs the phase set back
    // before it can get a digest.
    edit_line([](ProductionRun& l) { l.phase = "succeeded"; });
  }
}

// The counterpart of the restoring failures above. When it is not certain that the Editor and its
// helpers have ended, putting files back could collide with a process still using them, so the
// project is left as it stands for a manual restore.
TEST_F(CreatorPatchTest, UnverifiedProcessCleanupKeepsTheProjectTheSnapshotAndTheRevision) {
  const ProductionRun before = stored();
  host->inspections.push_error(FakeWorkProjectHost::error(
      "process_cleanup_unverified",
      "Close the dedicated Editor and any creator helper before reviewing a manual restore. The protected snapshot is "
      "retained."));
  auto applied = apply(digest());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().code, "kiv.yox_production.process_cleanup_unverified");
  const ProductionRun line = stored();
  EXPECT_EQ(calls_of("restore_work_project_snapshot"), 0U);
  // The recovery text names the cause after "restore_failed: ", although no restore was attempted,
  // as the count of 0 above shows.
  EXPECT_EQ(line.recovery, std::optional<std::string>("restore_failed: kiv.yox_production.process_cleanup_unverified"));
  // The revision entry stays here, unlike after a restore, because the project may really hold the
  // creator's changes and the record must say so.
  ASSERT_EQ(line.revisions.size(), before.revisions.size() + 1);
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::FaceTracking);
  ASSERT_TRUE(line.snapshot_id);
  // The snapshot must exist on disk and not just in the record, since it is what a manual restore
  // would start from.
  EXPECT_TRUE(fs::is_directory(fs::path(line.project_root) / ".kiv" / "snapshots" / *line.snapshot_id));
}

}  // namespace creator_patch_test
