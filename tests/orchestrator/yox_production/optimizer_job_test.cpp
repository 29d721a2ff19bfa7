// The Avatar Optimizer job: the gates that record nothing, the state and
// record file a measurement leaves, the package version fallback, and the
// undo after a cancellation, a failed record write and a failed restore.
#include "orchestrator/yox_production/jobs/optimizer_job.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "production_job_fixture.hpp"

namespace optimizer_job_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_job_fixture::prepared_line;
using production_job_fixture::step_keys_and_states;
using production_service_fixture::detail_of;
using Names = std::vector<std::string>;

constexpr const char* kRun = "n3-opt";

// The fingerprint differs from those of the project tree, so a test can tell which value ended up
// in which field. The editor version has to match the line's, or the measurement is refused as
// editor drift.
WorkProjectInspection measured(Value result) {
  WorkProjectInspection record;
  record.project_fingerprint = "unity:measured";
  record.editor_version = "2022.3.22f1";
  record.result = std::move(result);
  return record;
}

// The stored line passes all the gates: a finished phase, a matching fingerprint and an Avatar id
// that is a non-empty text. A test then breaks one of them or lets the job run.
class OptimizerJobTest : public production_job_fixture::ProductionJobTest {
 protected:
  OptimizerJobTest() {
    ProductionRun line = prepared_line(f.line(kRun));
    line.phase = "succeeded";
    // A successful measurement raises this by one, so 5 shows up in the line and in the name of
    // the record file.
    line.revision = 4;
    line.project_fingerprint = host->default_fingerprint;
    line.confirmed_digest = std::string(64, 'a');
    line.result["facts"]["avatarGlobalObjectId"] = "GlobalObjectId_V1-2-abc";
    // Disabled and at 1.7.0, so both a new measurement and an undo back to this state can be
    // recognised.
    line.optimizer = OptimizerState{false, std::string("1.7.0"), std::nullopt};
    line.revisions = {production_run_fixtures::revision("rev-old")};
    FakeWorkProjectHost::make_project(line.project_root);
    store(line);
  }

  kiv::Result<void, AppErrorV1> set(bool enabled) { return configure_avatar_optimizer(service(), kRun, enabled, task()); }
};

TEST_F(OptimizerJobTest, GatesRecordNothing) {
  const std::string before = stored_text(kRun);
  struct Case {
    const char* name;
    const char* phase;
    Value avatar;
    const char* code;
    const char* detail;
  };
  // The first two cases fail on the phase with a valid Avatar; the last two have an allowed phase,
  // but an Avatar id that is empty or not a text.
  const std::vector<Case> cases = {
      {"assembling", "assembling", "id", "inspect_required",
       "Check the work project again before configuring Avatar Optimizer."},
      {"failed", "failed", "id", "inspect_required", "Check the work project again before configuring Avatar Optimizer."},
      {"empty avatar", "ready", "", "result_not_ready", "Assemble an Avatar before configuring Avatar Optimizer."},
      {"number avatar", "succeeded", 7, "result_not_ready", "Assemble an Avatar before configuring Avatar Optimizer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun line = stored(kRun);
    // Each case sets both the phase and the Avatar id, so nothing has to be reset between cases.
    line.phase = c.phase;
    line.result["facts"]["avatarGlobalObjectId"] = c.avatar;
    store(line);
    const std::string gated = stored_text(kRun);
    auto refused = set(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::string("kiv.yox_production.") + c.code);
    EXPECT_EQ(detail_of(refused.error()), c.detail);
    EXPECT_EQ(stored_text(kRun), gated);
  }
  // Puts the original text back, so that the drift below is the one remaining reason to refuse.
  kiv::test_support::write_text(f.run_file(kRun), before);
  steps->fingerprint_check = [](const ProductionRun&) -> kiv::Result<FingerprintComparison, AppErrorV1> {
    return FingerprintComparison{false, "kiv-project-tree-v2:other"};
  };
  EXPECT_EQ(set(true).error().code, "kiv.yox_production.project_drift");
  EXPECT_EQ(stored_text(kRun), before);
}

TEST_F(OptimizerJobTest, EnablingRecordsTheMeasurement) {
  host->inspections.push(measured(Value::parse(
      R"({"facts":{"avatarGlobalObjectId":"GlobalObjectId_V1-2-abc","optimizerReport":{"before":3,"after":1}},)"
      R"("packageVersions":{"com.belvor9.avatar-optimizer":"1.8.2"}})")));
  // The tree fingerprint the job reads after the measurement. Storing it keeps the optimizer's own
  // edits from counting as drift at the next job.
  host->fingerprints.push(std::string("kiv-project-tree-v2:after"));
  ASSERT_TRUE(set(true));
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(step_keys_and_states(line), (Names{"snapshot:succeeded", "optimizer:succeeded"}));
  EXPECT_EQ(line.steps[1].name, "Enable Avatar Optimizer and measure local before/after");
  ASSERT_TRUE(line.optimizer);
  EXPECT_TRUE(line.optimizer->enabled);
  // The version found in the measured package list replaces the earlier 1.7.0.
  EXPECT_EQ(line.optimizer->package_version, "1.8.2");
  EXPECT_EQ(line.optimizer->report, Value::parse(R"({"before":3,"after":1})"));
  // The state from before the job is kept beside the new one, together with the snapshot it
  // belongs to.
  EXPECT_EQ(line.snapshot_optimizer, (OptimizerState{false, std::string("1.7.0"), std::nullopt}));
  EXPECT_FALSE(line.confirmed_digest);
  EXPECT_FALSE(line.recovery);
  EXPECT_EQ(line.revision, 5U);
  // Two separate values: this one describes the project tree after the job, and the one below
  // comes from the Unity inspection.
  EXPECT_EQ(line.project_fingerprint, "kiv-project-tree-v2:after");
  EXPECT_EQ(line.unity_fingerprint, "unity:measured");
  ASSERT_EQ(line.revisions.size(), 2U);
  // The revision names the step it was taken before, which here is the optimizer step.
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Optimizer);
  EXPECT_FALSE(line.revisions.front().edited_in_unity);

  // The name is built from the run id and the raised revision, "n3-opt" and 5, so a later
  // measurement gets a file of its own.
  const std::filesystem::path record = service().data_folder() / "records" / "n3-opt-optimizer-5.json";
  EXPECT_EQ(optimizer_record_path(service(), line), record);
  // The record holds the same document as the finished line in the store, phase and fingerprints
  // included.
  EXPECT_EQ(kiv::test_support::read_text(record), encode_run_document(line));
  // No pending file may be left beside the finished record.
  EXPECT_FALSE(std::filesystem::exists(service().data_folder() / "records" / "n3-opt-optimizer-5.pending"));
}

TEST_F(OptimizerJobTest, PackageVersionAndReportFallbacks) {
  struct Case {
    const char* name;
    std::optional<OptimizerState> before;
    const char* result;
    std::optional<std::string> version;
    std::optional<Value> report;
  };
  // The version comes from the package list if it is a text there, otherwise from the line's
  // earlier state, and stays unset if neither has one. The third case shows that the number 2 is
  // ignored and not turned into a text.
  const std::vector<Case> cases = {
      {"line's version kept", OptimizerState{true, std::string("1.7.0"), std::nullopt},
       R"({"facts":{"avatarGlobalObjectId":"x"},"packageVersions":{"other":"1"}})", "1.7.0", std::nullopt},
      {"no state, no version", std::nullopt, R"({"facts":{"avatarGlobalObjectId":"x"}})", std::nullopt,
       std::nullopt},
      {"version not a text", std::nullopt,
       R"({"facts":{"avatarGlobalObjectId":"x"},"packageVersions":{"com.belvor9.avatar-optimizer":2}})", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun line = stored(kRun);
    line.phase = "ready";
    line.optimizer = c.before;
    // A successful run stores the fingerprint it read afterwards, so it is set back here to keep
    // the next case from depending on the one before.
    line.project_fingerprint = host->default_fingerprint;
    store(line);
    host->inspections.push(measured(Value::parse(c.result)));
    ASSERT_TRUE(set(false));
    line = stored(kRun);
    // The job returns the line to the phase it started from: ready here, succeeded in the test
    // above.
    EXPECT_EQ(line.phase, "ready");
    EXPECT_EQ(line.steps.back().name, "Disable Avatar Optimizer and measure local before/after");
    ASSERT_TRUE(line.optimizer);
    EXPECT_FALSE(line.optimizer->enabled);
    EXPECT_EQ(line.optimizer->package_version, c.version);
    EXPECT_EQ(line.optimizer->report, c.report);
  }
}

TEST_F(OptimizerJobTest, NullReportIsAReport) {
  ProductionRun line = stored(kRun);
  // The step is called without the job around it, so the running step entry has to be supplied
  // here.
  line.steps = {{"optimizer", "Measure", "running", "", service().now_text(), std::nullopt}};
  host->inspections.push(measured(Value::parse(R"({"facts":{"optimizerReport":null}})")));
  ASSERT_TRUE(run_optimizer_measure_step(service(), line, true, task()));
  ASSERT_TRUE(line.optimizer);
  // A report key with a null value is stored as a null report, which differs from the unset report
  // left when the key is missing.
  EXPECT_EQ(line.optimizer->report, Value(nullptr));
  EXPECT_EQ(line.optimizer->package_version, "1.7.0");
  // The measurement step itself raises the revision, before any record file is written.
  EXPECT_EQ(line.revision, 5U);

  // Another Editor ran: the line is not changed.
  const ProductionRun before = line;
  WorkProjectInspection drifted = measured(Value::object());
  drifted.editor_version = "2022.3.22f1c1";
  host->inspections.push(drifted);
  auto failed = run_optimizer_measure_step(service(), line, false, task());
  EXPECT_EQ(failed.error().code, "kiv.yox_production.editor_drift");
  // The whole line is compared, so the refused step may not have raised the revision or touched
  // the optimizer state.
  EXPECT_EQ(line, before);
}

TEST_F(OptimizerJobTest, CancellationDuringTheMeasurementIsUndone) {
  // The hook runs while the fake Unity call is in progress, so the cancellation arrives after the
  // snapshot and before a result is recorded.
  host->during_unity = [this](const std::string&) { cancel_task(); };
  auto failed = set(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.task.cancelled");
  const ProductionRun line = stored(kRun);
  // A cancellation ends as stopped and not as failed, although the project is restored in both
  // cases.
  EXPECT_EQ(line.phase, "stopped");
  EXPECT_EQ(line.recovery, "restored");
  EXPECT_EQ(line.optimizer, (OptimizerState{false, std::string("1.7.0"), std::nullopt}));
  ASSERT_EQ(line.revisions.size(), 1U);
  EXPECT_EQ(line.revisions.front().id, "rev-old");
  // The measurement was not taken over, so the revision is still 4 and no record folder was
  // created.
  EXPECT_EQ(line.revision, 4U);
  EXPECT_FALSE(std::filesystem::exists(service().data_folder() / "records"));
}

TEST_F(OptimizerJobTest, FailedRecordWriteIsUndoneButKeepsTheFacts) {
  // A plain file takes the place of the records folder, so the record cannot be written although
  // the measurement itself succeeds.
  FakeWorkProjectHost::write_file(service().data_folder() / "records", "not a folder");
  host->inspections.push(measured(Value::parse(R"({"facts":{"avatarGlobalObjectId":"new-facts"}})")));
  auto failed = set(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.store_failed");
  ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "failed");
  EXPECT_EQ(line.recovery, "restored");
  // The undo puts back the optimizer state and the revision list, as the project is again what it
  // was before.
  EXPECT_EQ(line.optimizer, (OptimizerState{false, std::string("1.7.0"), std::nullopt}));
  // The facts, the Unity fingerprint and the raised revision stay. They were taken over before the
  // record write failed, and the undo does not reset them, so the line does not equal its state
  // before the job.
  EXPECT_EQ(line.result["facts"]["avatarGlobalObjectId"], "new-facts");
  EXPECT_EQ(line.unity_fingerprint, "unity:measured");
  EXPECT_EQ(line.revision, 5U);
  EXPECT_EQ(line.revisions.size(), 1U);

  // When the undoing restore fails too, the revision stays.
  line.phase = "ready";
  line.result["facts"]["avatarGlobalObjectId"] = "again";
  store(line);
  // The measurement fails first and the restore after it. The job returns the first error and
  // keeps the second in the recovery text.
  host->inspections.push_error(FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
  host->restores.push_error(FakeWorkProjectHost::error("project_open", "Unity holds the project."));
  failed = set(true);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.bridge_failed");
  line = stored(kRun);
  EXPECT_EQ(line.recovery, "restore_failed: kiv.yox_production.project_open");
  // The entry for this job is still at the front, because the project could not be put back to the
  // state before it.
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Optimizer);
}

}  // namespace optimizer_job_test
