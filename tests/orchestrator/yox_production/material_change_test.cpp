// The material change job: the refusals that record nothing, the line it
// leaves after success, the undo after a failed change (before and after
// the protecting snapshot, with a good and a failed restore), and the
// project-open check.
#include "orchestrator/yox_production/jobs/material_change.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "production_job_fixture.hpp"

namespace material_change_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using kiv::test::FakeWorkProjectHost;
using production_job_fixture::prepared_line;
using production_service_fixture::detail_of;
using Choices = std::vector<SourceChoice>;

constexpr const char* kRun = "n3-mat";

// A source with nothing but its id set, which is enough to show that it is present.
ProductionSource available(std::string id) {
  ProductionSource input;
  input.source_id = std::move(id);
  return input;
}

// Starts from a finished line that has a confirmed digest, an optimizer state and one older
// revision, so a test can see which of them a change clears, restores or leaves alone.
class MaterialChangeTest : public production_job_fixture::ProductionJobTest {
 protected:
  MaterialChangeTest() {
    ProductionRun line = prepared_line(f.line(kRun));
    line.phase = "succeeded";
    line.choices = {{"s1", SourceRole::Avatar}, {"s2", SourceRole::Outfit}};
    // Equal to the fingerprint the fake host reports by default, so the project counts as
    // unchanged unless a test says otherwise.
    line.project_fingerprint = host->default_fingerprint;
    line.confirmed_digest = std::string(64, 'c');
    line.optimizer = OptimizerState{true, "1.8.0", std::nullopt};
    line.revisions = {production_run_fixtures::revision("rev-old")};
    FakeWorkProjectHost::make_project(line.project_root);
    store(line);
  }

  // Queues one answer listing s1, s2 and s3 as present and then runs the job. A choice of any
  // other id, such as s9, is therefore refused as missing.
  kiv::Result<void, AppErrorV1> change(const Choices& choices) {
    host->local_inputs.push(std::vector<ProductionSource>{available("s1"), available("s2"), available("s3")});
    return run_material_change_job(service(), kRun, choices, task());
  }

  // What the change steps do before they succeed or fail.
  void script_steps(bool protect, std::optional<AppErrorV1> failure) {
    // The closure outlives this call, so both arguments are captured by value.
    steps->material_change = [this, protect, failure](ProductionRun& line,
                                                      ProtectedStepIds& ids) -> kiv::Result<void, AppErrorV1> {
      line.steps.push_back({"snapshot", "Protect the work project", "running", "", service().now_text(), std::nullopt});
      // The ids are handed back through the reference, which is how the job learns that a snapshot
      // exists to restore even when the steps then fail. The new revision goes to the front, as
      // the list is kept newest first.
      if (protect) {
        ids.snapshot_id = *host->protect_work_project(line);
        ids.revision_id = "rev-job";
        line.revisions.insert(line.revisions.begin(), production_run_fixtures::revision("rev-job"));
        line.snapshot_id = ids.snapshot_id;
      }
      // These edits are made whether or not the steps fail and do not depend on the choices asked
      // for. They give the undo something visible to put back: other choices, one source fewer and
      // no optimizer state.
      line.choices = {{"s1", SourceRole::Avatar}, {"s3", SourceRole::Outfit}};
      line.sources.pop_back();
      line.optimizer.reset();
      // Returns before the phase is set, so a failure leaves the line half changed for the job to
      // deal with.
      if (failure) return kiv::Err(*failure);
      line.phase = "ready";
      return kiv::ok;
    };
  }

  const Choices new_choices{{"s1", SourceRole::Avatar}, {"s3", SourceRole::Outfit}};
};

TEST_F(MaterialChangeTest, RefusalsRecordNothing) {
  struct Case {
    const char* name;
    std::function<void(ProductionRun&)> change_line;
    Choices choices;
    std::string code;
    std::string detail;
  };
  // The first case has the stored choices in reverse order, which counts as the same set and is
  // refused. An empty choice list in a case means that new_choices is used.
  const std::vector<Case> cases = {
      {"reordered set", [](ProductionRun&) {}, {{"s2", SourceRole::Outfit}, {"s1", SourceRole::Avatar}},
       "sources_unchanged", "Choose a different set of materials for this line."},
      {"cancelled line", [](ProductionRun& l) { l.phase = "cancelled"; }, {}, "inspect_required",
       "Check the work project again before changing its materials."},
      {"no sources", [](ProductionRun& l) { l.sources.clear(); }, {}, "inspect_required",
       "Check the work project again before changing its materials."},
      {"missing source", [](ProductionRun&) {}, {{"s1", SourceRole::Avatar}, {"s9", SourceRole::Outfit}},
       "source_missing", "Source s9 is no longer present."},
      {"changed project", [](ProductionRun& l) { l.project_fingerprint = "kiv-project-tree-v2:old"; }, {},
       "project_drift", "The project changed. Reinspect it before assembly."},
  };
  // Reports a match only while the line has the fingerprint of the fake project, which lets the
  // last case cause a drift by changing one field.
  steps->fingerprint_check = [](const ProductionRun& line) -> kiv::Result<FingerprintComparison, AppErrorV1> {
    return FingerprintComparison{line.project_fingerprint == "kiv-project-tree-v2:fake", "kiv-project-tree-v2:fake"};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun line = stored(kRun);
    const ProductionRun original = line;
    c.change_line(line);
    store(line);
    // Taken after the case has changed the line, so the comparison below covers the refused job
    // and not the setup.
    const std::string before = stored_text(kRun);
    auto refused = change(c.choices.empty() ? new_choices : c.choices);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production." + c.code);
    EXPECT_EQ(detail_of(refused.error()), c.detail);
    EXPECT_EQ(stored_text(kRun), before);
    // Puts the unchanged line back, because a cancelled phase or a missing source would otherwise
    // decide the next case as well.
    store(original);
  }
  // Called directly, since the loop above replaces an empty list with new_choices.
  EXPECT_EQ(run_material_change_job(service(), kRun, {}, task()).error().code, "kiv.yox_production.sources_invalid");
  // This setting stays on for the rest of the test, so the check comes last.
  recipes->opaque_patch = true;
  EXPECT_EQ(change(new_choices).error().code, "kiv.yox_production.face_tracking_manual_replay");
}

TEST_F(MaterialChangeTest, RoleChangeIsAcceptedAndClearsTheReviewedPlan) {
  script_steps(true, std::nullopt);
  // The ids are the stored ones and only the role of s2 differs, which is enough to count as a new
  // set of materials.
  ASSERT_TRUE(change({{"s1", SourceRole::Avatar}, {"s2", SourceRole::Auto}}));
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "ready");
  EXPECT_EQ(line.task_id, task().task_id);
  // The digest belonged to the materials before the change, so it may not survive a successful
  // one.
  EXPECT_FALSE(line.confirmed_digest);
  EXPECT_FALSE(line.recovery);
  // After success the revision of this job stays at the front; a restored failure removes it
  // again.
  EXPECT_EQ(line.revisions.front().id, "rev-job");
}

TEST_F(MaterialChangeTest, FailedChangeRestoresTheProjectAndTheLine) {
  const ProductionRun before = stored(kRun);
  // The steps take the snapshot, edit the line and then fail, so project and line both need to be
  // put back.
  script_steps(true, FakeWorkProjectHost::error("import_failed", "The package is damaged."));
  auto failed = change(new_choices);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.import_failed");
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "failed");
  EXPECT_EQ(line.recovery, "restored");
  EXPECT_EQ(line.choices, before.choices);
  EXPECT_EQ(line.sources, before.sources);
  EXPECT_EQ(line.optimizer, before.optimizer);
  // Equal lists mean that the "rev-job" entry was taken out again once the restore had succeeded.
  EXPECT_EQ(line.revisions, before.revisions);
}

TEST_F(MaterialChangeTest, FailedRestoreKeepsTheRevision) {
  script_steps(true, FakeWorkProjectHost::error("import_failed", "The package is damaged."));
  // Makes the restore fail as well, after the change has already failed.
  host->restores.push_error(FakeWorkProjectHost::error("snapshot_failed", "The snapshot is gone."));
  auto failed = change(new_choices);
  ASSERT_FALSE(failed);
  // The caller gets the error of the change. The error of the restore is found only in the
  // recovery text of the line.
  EXPECT_EQ(failed.error().code, "kiv.yox_production.import_failed");
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.recovery, "restore_failed: kiv.yox_production.snapshot_failed");
  // The revision must stay here: the project was not put back, and this entry still records the
  // state from before the change.
  EXPECT_EQ(line.revisions.front().id, "rev-job");
}

TEST_F(MaterialChangeTest, FailureBeforeTheSnapshotRestoresNothing) {
  // Without a snapshot no id is handed back, so the job has nothing it could restore from.
  script_steps(false, FakeWorkProjectHost::error("project_open", "Unity holds it."));
  ASSERT_FALSE(change(new_choices));
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "failed");
  // An unset recovery means that no restore was tried, which differs from both "restored" and
  // "restore_failed".
  EXPECT_FALSE(line.recovery);
  for (const std::string& call : host->calls()) EXPECT_NE(call, "restore_work_project_snapshot");
}

TEST_F(MaterialChangeTest, ProjectOpenCheck) {
  const std::string before = stored_text(kRun);
  EXPECT_TRUE(ensure_run_project_not_open(service(), kRun));
  // The fake host treats a project as open when its root is in this set.
  host->held_projects.insert(stored(kRun).project_root);
  auto held = ensure_run_project_not_open(service(), kRun);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, "kiv.yox_production.project_open");
  EXPECT_EQ(detail_of(held.error()), "Unity has this line's project open. Close that Unity window, then try again. "
                                     "You can save and close Unity first.");
  // The check only reports: neither the passing nor the refused call has changed the stored line.
  EXPECT_EQ(stored_text(kRun), before);
  EXPECT_EQ(ensure_run_project_not_open(service(), "n3-none").error().code, "kiv.yox_production.run_not_found");
}

}  // namespace material_change_test
