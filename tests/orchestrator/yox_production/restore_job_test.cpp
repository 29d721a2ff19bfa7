// The restore job: the target words, the review and drift checks at each
// point, restoring twice, the pre-patch state, the undo after a failed
// verification or restore, and the reviewed restore point surviving a
// failed restore and the pruning after it.
#include "orchestrator/yox_production/revisions/restore_job.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "production_job_fixture.hpp"

namespace restore_job_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_job_fixture::coat_outfit;
using production_job_fixture::prepared_line;
using production_job_fixture::step_keys_and_states;
using production_service_fixture::detail_of;
using Names = std::vector<std::string>;

// Every test in this namespace works on this one line. The fixture stores it afresh, so a test
// reads it back by this id instead of keeping the constructor's copy.
constexpr const char* kRun = "n3-rst";

// A missing word means the restore point, while an empty string is refused like any other unknown
// word. The two must stay apart when the parser changes.
TEST(RestoreTargetWords, OnlyTheExactWordsAreAccepted) {
  EXPECT_EQ(*parse_restore_target(std::nullopt), RestoreTarget::RestorePoint);
  EXPECT_EQ(*parse_restore_target("restorePoint"), RestoreTarget::RestorePoint);
  EXPECT_EQ(*parse_restore_target("prePatch"), RestoreTarget::PreCreatorPatch);
  // Each word is a near miss: another case, underscores, or the name of the enum value instead of
  // the word for it. Accepting one would mean that matching had become loose.
  for (const char* word : {"PrePatch", "restore_point", "pre_creator_patch", "", "restorepoint"}) {
    auto refused = parse_restore_target(word);
    ASSERT_FALSE(refused) << word;
    EXPECT_EQ(refused.error().code, "kiv.yox_production.params_invalid");
    EXPECT_EQ(detail_of(refused.error()), "Choose the restore point or the state before the creator patch.");
  }
}

// Starts each test with a finished line whose project folder says "current" and whose restore
// point snap-1 says "reviewed". The recorded selection and optimizer differ between the two as
// well, so a test can tell whether files and records moved together.
class RestoreJobTest : public production_job_fixture::ProductionJobTest {
 protected:
  RestoreJobTest() {
    ProductionRun line = prepared_line(f.line(kRun));
    line.phase = "succeeded";
    // The recorded fingerprint equals what the fake host answers by default, so the project counts
    // as unedited until a test queues another answer.
    line.project_fingerprint = host->default_fingerprint;
    line.selection = dressed;
    line.optimizer = OptimizerState{true, std::string("1.8.0"), std::nullopt};
    line.revisions = {production_run_fixtures::revision("rev-old")};
    FakeWorkProjectHost::make_project(line.project_root);
    // The order matters here: the text is written before the snapshot is taken and replaced after
    // it. Otherwise snap-1 would hold "current", and a restore would change nothing that the tests
    // can see.
    set_state(line, "reviewed");
    line.snapshot_id = *host->protect_work_project(line);  // "snap-1"
    // The snapshot's own records are the opposite of the line's: no outfit and optimizer off,
    // against the coat and optimizer 1.8.0. A restore has to swap them along with the files.
    line.snapshot_selection = bare;
    line.snapshot_optimizer = OptimizerState{false, std::nullopt, std::nullopt};
    set_state(line, "current");
    store(line);
    // The review of the other engineer's part: the digests of both targets
    // for the project as it is now.
    steps->restore_review = [this](std::string_view run_id) -> kiv::Result<Value, AppErrorV1> {
      // The line is read again at each call, so the digests follow what is stored at that moment.
      // The second restore of a test is therefore checked against the line the first one left
      // behind.
      const ProductionRun reviewed = stored(std::string(run_id));
      Value review = Value::object();
      review["planDigest"] = compute_restore_plan_digest(reviewed, review_fingerprint, RestoreTarget::RestorePoint);
      // The pre-patch part is present just when the line keeps such a snapshot. Its absence is
      // what makes a pre-patch restore fail with snapshot_missing.
      if (reviewed.ft_pre_patch_snapshot) {
        review["prePatch"]["planDigest"] =
            compute_restore_plan_digest(reviewed, review_fingerprint, RestoreTarget::PreCreatorPatch);
      }
      return review;
    };
  }

  // One small text file is enough to tell which state the project folder holds, because snapshots
  // and restores act on the folder's contents.
  static void set_state(const ProductionRun& line, const std::string& text) {
    FakeWorkProjectHost::write_file(std::filesystem::path(line.project_root) / "Assets" / "state.txt", text);
  }
  std::string project_state() const {
    return kiv::test_support::read_text(std::filesystem::path(stored(kRun).project_root) / "Assets" / "state.txt");
  }
  // Looks on disk and not in the line's record, so it also shows whether pruning removed a
  // snapshot that the line no longer names.
  bool snapshot_exists(const std::string& id) const {
    return std::filesystem::is_directory(std::filesystem::path(stored(kRun).project_root) / ".kiv" / "snapshots" / id);
  }
  // Uses the same line, fingerprint and target as the review set up in the constructor, so the
  // digest matches unless a test changes one of them between the two computations.
  std::string reviewed_digest(RestoreTarget target = RestoreTarget::RestorePoint) const {
    return compute_restore_plan_digest(stored(kRun), review_fingerprint, target);
  }
  // Takes a fresh digest for each call, as if the user had just reviewed the restore. Tests of
  // outdated reviews call apply_line_restore_point directly with a digest of their own.
  kiv::Result<void, AppErrorV1> restore(RestoreTarget target = RestoreTarget::RestorePoint) {
    return apply_line_restore_point(service(), kRun, reviewed_digest(target), target, task());
  }

  // These members are initialized before the constructor's body runs, so the body can use them
  // although they are declared below it.
  const AssemblySelection dressed{"Assets/Mika/Mika.prefab", {coat_outfit()}};
  const AssemblySelection bare{"Assets/Mika/Mika.prefab", {}};
  // Not const, because the review reads it at call time: changing it after taking a digest makes
  // that digest outdated.
  std::string review_fingerprint = "kiv-project-tree-v2:fake";
};

TEST_F(RestoreJobTest, RestoringTwiceGoesBackAndForth) {
  ProductionRun line = stored(kRun);
  // Records one source for the snapshot, while the line keeps its own lists. Without this the test
  // could not see the sources being exchanged together with the selection.
  line.snapshot_sources = SourceSnapshot{{{"s1", SourceRole::Avatar}}, {line.sources[0]}};
  const std::vector<SourceChoice> current_choices = line.choices;
  const std::vector<PreparedSource> current_sources = line.sources;
  store(line);

  // The first restore protects "current" as snap-2 and then brings back snap-1. The line's former
  // selection, optimizer and sources become the records of snap-2, which is what makes the way
  // back possible.
  ASSERT_TRUE(restore());
  line = stored(kRun);
  EXPECT_EQ(project_state(), "reviewed");
  EXPECT_EQ(step_keys_and_states(line), (Names{"protect_current:succeeded", "restore:succeeded", "reinspect:succeeded"}));
  EXPECT_EQ(line.steps[1].name, "Restore the reviewed project state");
  // The line was "succeeded" before, but its finished result belonged to the replaced state. It
  // goes back to "ready" and loses its completion time.
  EXPECT_EQ(line.phase, "ready");
  EXPECT_FALSE(line.completed_at);
  EXPECT_EQ(line.selection, bare);
  EXPECT_EQ(line.optimizer, (OptimizerState{false, std::nullopt, std::nullopt}));
  EXPECT_EQ(line.choices, (std::vector<SourceChoice>{{"s1", SourceRole::Avatar}}));
  EXPECT_EQ(line.sources.size(), 1U);
  // The protected state is the new restore point; the old one is pruned.
  EXPECT_EQ(line.snapshot_id, "snap-2");
  EXPECT_EQ(line.snapshot_selection, dressed);
  EXPECT_EQ(line.snapshot_optimizer, (OptimizerState{true, std::string("1.8.0"), std::nullopt}));
  EXPECT_EQ(line.snapshot_sources, (SourceSnapshot{current_choices, current_sources}));
  EXPECT_FALSE(snapshot_exists("snap-1"));
  // The new version goes in front of rev-old. It is not marked as edited because the host's
  // fingerprint still equals the one recorded on the line.
  ASSERT_EQ(line.revisions.size(), 2U);
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Restore);
  EXPECT_FALSE(line.revisions.front().edited_in_unity);

  // Now "reviewed" is protected as snap-3 and snap-2 is brought back, so files, selection,
  // optimizer and sources all return to where the test began.
  ASSERT_TRUE(restore());
  line = stored(kRun);
  EXPECT_EQ(project_state(), "current");
  EXPECT_EQ(line.selection, dressed);
  EXPECT_EQ(line.optimizer, (OptimizerState{true, std::string("1.8.0"), std::nullopt}));
  EXPECT_EQ(line.choices, current_choices);
  EXPECT_EQ(line.sources, current_sources);
  EXPECT_EQ(line.snapshot_id, "snap-3");
  EXPECT_EQ(line.snapshot_selection, bare);
}

TEST_F(RestoreJobTest, ReviewChecksRecordNothing) {
  const std::string before = stored_text(kRun);
  const Names calls_before = host->calls();
  // Sixty-four zeros have the length of a real digest but match no review of this line, so the
  // refusal comes from the comparison.
  auto refused = apply_line_restore_point(service(), kRun, std::string(64, '0'), RestoreTarget::RestorePoint, task());
  EXPECT_EQ(refused.error().code, "kiv.yox_production.plan_drift");
  EXPECT_EQ(detail_of(refused.error()), "The project or restore point changed. Review the restore again.");

  // A review made before the project was edited in Unity.
  const std::string old_digest = reviewed_digest();
  review_fingerprint = "kiv-project-tree-v2:edited";
  refused = apply_line_restore_point(service(), kRun, old_digest, RestoreTarget::RestorePoint, task());
  EXPECT_EQ(refused.error().code, "kiv.yox_production.plan_drift");

  // The digest is computed with the new fingerprint here, so an outdated review is ruled out. What
  // remains is that the line has no pre-patch snapshot.
  refused = restore(RestoreTarget::PreCreatorPatch);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.snapshot_missing");
  EXPECT_EQ(detail_of(refused.error()), "This line no longer keeps a state from before the creator patch.");

  steps->restore_review = [](std::string_view) -> kiv::Result<Value, AppErrorV1> {
    return kiv::Err(FakeWorkProjectHost::error("snapshot_missing", "This project has no retained restore point."));
  };
  // An error from the review itself reaches the caller with its code unchanged.
  EXPECT_EQ(restore().error().code, "kiv.yox_production.snapshot_missing");
  // Neither the stored line nor the host's call list may differ after four refusals: these checks
  // have to come before the first step is recorded and before the project is touched.
  EXPECT_EQ(stored_text(kRun), before);
  EXPECT_EQ(host->calls(), calls_before);
}

TEST_F(RestoreJobTest, ChangeBeforeProtectingKeepsTheRestorePoint) {
  // The review in this fixture does not ask the host, so this queued answer reaches the job's own
  // check, which runs after the review was accepted but before anything is protected.
  host->fingerprints.push(std::string("kiv-project-tree-v2:edited"));
  auto failed = restore();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.plan_drift");
  EXPECT_EQ(detail_of(failed.error()), "The project changed before restoration. Review it again.");
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "failed");
  // No recovery is recorded because nothing had been restored yet. There is no state to undo, and
  // "current" is still in place.
  EXPECT_FALSE(line.recovery);
  EXPECT_EQ(line.snapshot_id, "snap-1");
  EXPECT_EQ(line.revisions.size(), 1U);
  EXPECT_EQ(step_keys_and_states(line), (Names{"protect_current:failed"}));
  EXPECT_EQ(project_state(), "current");
}

TEST_F(RestoreJobTest, ChangeWhileProtectingKeepsTheReviewedRestorePoint) {
  // Two answers in order: the first lets the check before protecting pass, the second reports a
  // change right after it. Swapping them would test the earlier refusal instead.
  host->fingerprints.push(std::string("kiv-project-tree-v2:fake"));
  host->fingerprints.push(std::string("kiv-project-tree-v2:edited"));
  auto failed = restore();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.project_drift");
  EXPECT_EQ(detail_of(failed.error()), "The project changed while protecting it. Review the restore again.");
  const ProductionRun line = stored(kRun);
  EXPECT_FALSE(line.recovery);
  // The line must go on naming snap-1 with its own records. Had it switched to snap-2 before the
  // second check, the reviewed restore point would be lost to pruning.
  EXPECT_EQ(line.snapshot_id, "snap-1");
  EXPECT_EQ(line.snapshot_selection, bare);
  EXPECT_EQ(line.snapshot_optimizer, (OptimizerState{false, std::nullopt, std::nullopt}));
  EXPECT_TRUE(snapshot_exists("snap-1"));
  EXPECT_FALSE(snapshot_exists("snap-2"));
  EXPECT_EQ(line.revisions.size(), 1U);
  EXPECT_EQ(project_state(), "current");
}

TEST_F(RestoreJobTest, FailedVerificationIsUndoneAndTheRestoreCanBeRetried) {
  ProductionRun line = stored(kRun);
  line.snapshot_sources = SourceSnapshot{{{"s1", SourceRole::Avatar}}, {line.sources[0]}};
  store(line);
  // Fails the inspection that follows the restore, so the files have already been replaced when
  // the job has to go back.
  host->inspections.push_error(FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
  auto failed = restore();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.bridge_failed");
  line = stored(kRun);
  EXPECT_EQ(line.phase, "failed");
  // The undo brought the protected state back, so the files say "current" again and the selection
  // and optimizer return with them.
  EXPECT_EQ(line.recovery, "restored");
  EXPECT_EQ(project_state(), "current");
  EXPECT_EQ(line.selection, dressed);
  EXPECT_EQ(line.optimizer, (OptimizerState{true, std::string("1.8.0"), std::nullopt}));
  EXPECT_TRUE(line.result.is_null());
  // The restored sources stay.
  EXPECT_EQ(line.choices, (std::vector<SourceChoice>{{"s1", SourceRole::Avatar}}));
  // The version taken for this restore is dropped again after a successful undo, leaving rev-old
  // alone.
  EXPECT_EQ(line.revisions.size(), 1U);
  // The reviewed restore point survives the failure and the pruning.
  EXPECT_EQ(line.snapshot_id, "snap-1");
  EXPECT_EQ(line.snapshot_selection, bare);
  EXPECT_TRUE(snapshot_exists("snap-1"));
  EXPECT_FALSE(snapshot_exists("snap-2"));

  // The queued error is used up, so the same restore now passes its inspection. It works because
  // snap-1 was kept.
  ASSERT_TRUE(restore());
  EXPECT_EQ(project_state(), "reviewed");
  EXPECT_EQ(stored(kRun).selection, bare);
}

TEST_F(RestoreJobTest, FailedUndoKeepsTheRevision) {
  host->inspections.push_error(FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
  // The first answer is for the restore itself and the second for the undo. Without the leading
  // success the error would hit the restore, and the undo would not be the part that fails.
  host->restores.push(kiv::orchestrator::HostResult<void>(kiv::ok));
  host->restores.push_error(FakeWorkProjectHost::error("project_open", "Unity holds the project."));
  ASSERT_FALSE(restore());
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.recovery, "restore_failed: kiv.yox_production.project_open");
  // With the undo failed, the version recorded before the restore stays in front, since the
  // project may no longer hold the line's former state.
  ASSERT_EQ(line.revisions.size(), 2U);
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Restore);
  EXPECT_EQ(line.snapshot_id, "snap-1");
}

TEST_F(RestoreJobTest, PrePatchStateAndInterruptedWork) {
  ProductionRun line = stored(kRun);
  set_state(line, "before patch");
  // Taken between two writes, so this snapshot holds "before patch". Three different texts now
  // exist, and the final check can tell the pre-patch state from both the restore point and the
  // current one.
  line.ft_pre_patch_snapshot = *host->protect_work_project(line);
  set_state(line, "current");
  line.phase = "assembling";
  // The last step is still running and has no end time, as after work that stopped halfway. The
  // restore must accept such a line and close that step.
  line.steps = {{"snapshot", "Protect", "succeeded", "", "2026-03-01T10:00:00.000Z", "2026-03-01T10:00:01.000Z"},
                {"sdk_fix", "Fix", "running", "", "2026-03-01T10:00:01.000Z", std::nullopt}};
  store(line);
  recipes->opaque_patch = true;  // the pre-patch snapshot is kept while the patch is opaque

  ASSERT_TRUE(restore(RestoreTarget::PreCreatorPatch));
  line = stored(kRun);
  EXPECT_EQ(project_state(), "before patch");
  EXPECT_FALSE(line.ft_pre_patch_snapshot);
  // The selection and optimizer stay as they were. Those recorded for the restore point, no outfit
  // and optimizer off, belong to snap-1 and must not be applied here.
  EXPECT_EQ(line.selection, dressed);
  EXPECT_EQ(line.optimizer, (OptimizerState{true, std::string("1.8.0"), std::nullopt}));
  EXPECT_EQ(line.steps[1].state, "interrupted");
  // Holds as long as the test clock gives the same text during the job and here.
  EXPECT_EQ(line.steps[1].ended_at, service().now_text());
  EXPECT_EQ(line.phase, "ready");
}

}  // namespace restore_job_test
