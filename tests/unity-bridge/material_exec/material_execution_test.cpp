// Material plan execution against a scripted bridge runner and a scripted
// package backend: record ids, replay, rollback, the attempt numbering and
// its mends, cancellation points, the staging route and the step runner.
#include "unity-bridge/material_exec/material_execution.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/records/build_record_store.hpp"
#include "project-manager/projects/tree_fingerprint.hpp"
#include "support/fake_packages_backend.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"
#include "unity-bridge/material_intake/material_intake_plan.hpp"
#include "unity-bridge/material_intake/source_inspection.hpp"

namespace material_execution_test {

namespace fs = std::filesystem;
using kiv::orchestrator::BridgeOperation;
using kiv::orchestrator::BuildRecordStatus;
using kiv::orchestrator::MaterialEntryMode;
using kiv::orchestrator::MaterialIntakeStepKind;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using kiv::unity_bridge::FakeBridgeRunner;
using kiv::unity_bridge::MaterialOutcomeStatus;
using kiv::unity_bridge::MaterialRollback;

// Each test runs a plan in a temporary directory with real project, source, staging and record
// folders, while the editor and the package backend are scripted. A test makes a request first and
// runs it afterwards, so it can change the project, a flag or a hook in between. The fixture
// shares the runner and backend with the services, which lets a test script answers before a run
// and read the recorded calls after it.
class MaterialExecution : public ::testing::Test {
 protected:
  // Sets up a project that already has an editor version file and one file of its own,
  // Existing.txt, which the rollback tests read back. The source folder holds two packages with
  // one asset each, so a run has a first and a second import and a test can stop between them.
  MaterialExecution() {
    source_ = tmp_.path() / "Source";
    project_ = {"proj-1", tmp_.path() / "Project"};
    write_text(project_.folder / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_text(project_.folder / "Assets" / "Existing.txt", "mine");
    fs::create_directories(source_);
    kiv::test::write_unity_package(source_ / "a.unitypackage", kiv::test::asset_entries("g1", "Assets/A/a.mat"));
    kiv::test::write_unity_package(source_ / "b.unitypackage", kiv::test::asset_entries("g2", "Assets/B/b.mat"));
    services_.records_folder = tmp_.path() / "records";
    services_.staging_root = tmp_.path() / "staging";
    services_.identity_document = tmp_.path() / "identities.json";
    services_.unity_editor_version = "2022.3.22f1";
    // Both fakes have initialisers in the class, so they exist before this body runs. The services
    // get the same objects that the tests later script and question.
    services_.bridge_runner = runner_;
    services_.package_backend = backend_;
    services_.clock = std::make_shared<kiv::orchestrator::FakeClock>();
    runner_->set_handler([this](const FakeBridgeRunner::Call& call) { return answer(call); });
  }

  // Answers like the editor: fingerprints, materialize writes its assets
  // into the project, the package creation writes the package folder.
  FakeBridgeRunner::Answer answer(const FakeBridgeRunner::Call& call) {
    // The echoed result carries no project fingerprint. An operation whose case below adds none
    // therefore reports none, and the tests for a missing fingerprint rely on that.
    auto result = kiv::unity_bridge::echo_result(call.request);
    const auto& request = call.request;
    switch (request.operation) {
      case BridgeOperation::InspectProject:
        result.data["projectFingerprint"] = "fp-inspect";
        break;
      case BridgeOperation::MaterializeExtractedPackage:
        // Only the status changes here and the asset is still written below. A rejected import
        // thus leaves a file behind, which gives the rollback something to remove.
        if (reject_materialize_) result.status = kiv::orchestrator::UnityResultStatus::Rejected;
        // The file is named after the command id, so a test can tell from the project folder which
        // import of which attempt ran, for example the plan id followed by -r2-import-2.txt.
        write_text(call.project_root / "Assets" / (request.command_id + ".txt"), "imported");
        // The flag goes up while the import is being answered, and the answer itself is still a
        // normal one. The executor can notice the cancel only once this import is over.
        if (cancel_on_materialize_) cancel_ = true;
        // Each import answers with a fingerprint made from its own command id. A test can then
        // check that the second import expects exactly what the first one reported.
        if (!omit_fingerprint_) result.data["projectFingerprint"] = "fp-" + request.command_id;
        break;
      case BridgeOperation::CreateLocalVpmPackage:
        // The package id is optional in the payload and is read here without a check, so a request
        // for this operation has to carry one. The content "m" written below is what the stored
        // artefact test later changes and puts back.
        write_text(call.project_root / "Packages" / *request.payload.package_id / "package.json", "{}");
        write_text(call.project_root / "Packages" / *request.payload.package_id / "Runtime" / "a.mat", "m");
        break;
      case BridgeOperation::ValidateAssetPaths:
        // The array is created before the loop so that the key is there even when no asset path is
        // expected.
        result.data["loadedAssetPaths"] = kiv::json::Value::array();
        for (const auto& p : request.payload.expected_asset_paths) result.data["loadedAssetPaths"].push_back(p);
        break;
      default:
        break;
    }
    return result;
  }

  // Inspects the source and hashes the project at the time of the call, so whatever a test changes
  // in the project afterwards counts as a change since the plan. The checks are EXPECT because the
  // ASSERT macros return without a value and cannot be used in a function that returns one.
  kiv::unity_bridge::MaterialExecutionRequest request(MaterialEntryMode mode) {
    auto inspection = kiv::unity_bridge::inspect_material_source(source_.string(), "corr-1");
    EXPECT_TRUE(inspection);
    // The project tree's fingerprint, as the plan request takes it.
    auto tree = kiv::project_manager::hash_project_tree_v1(project_.folder, {"Assets", "Packages", "ProjectSettings"});
    EXPECT_TRUE(tree);
    // A successful hash can still hold no value, and the plan then gets an empty fingerprint. The
    // hashed folders are Assets, Packages and ProjectSettings; .kiv is not among them, so
    // snapshots and quarantined files there do not count as a project change.
    auto plan = kiv::unity_bridge::build_material_intake_plan_for_project(
        mode, "proj-1", tree ? tree->value_or("") : "", *inspection, project_.folder, "corr-1");
    EXPECT_TRUE(plan);
    // The correlation id given here comes back later as the staging token of the package creation.
    return {*plan, kiv::orchestrator::RiskDecisionChoice::NotRequired, "corr-1"};
  }

  // Reads the services, the project and the cancel flag as they are at the time of the call.
  // Running the same request twice is how the tests reach a replay or a further attempt, and
  // changing project_ in between makes it a run for another project.
  kiv::unity_bridge::MaterialExecutionOutcome run(const kiv::unity_bridge::MaterialExecutionRequest& r) {
    return kiv::unity_bridge::execute_material_plan(services_, r, source_, project_, tmp_.path() / "artefacts",
                                                    cancel_);
  }

  // Lists the calls of every run since the fixture was made, not just the last one. After a first
  // run with two calls, the second run starts at index 2.
  std::vector<std::string> command_ids() const {
    std::vector<std::string> ids;
    for (const auto& call : runner_->calls()) ids.push_back(call.request.command_id);
    return ids;
  }

  // Declared first because the constructor builds the other paths from it; it is also destroyed
  // last, after the members that refer to files inside it.
  kiv::test_support::TempDir tmp_;
  fs::path source_;
  kiv::unity_bridge::MaterialProjectRef project_;
  std::shared_ptr<FakeBridgeRunner> runner_ = std::make_shared<FakeBridgeRunner>();
  std::shared_ptr<kiv::test::FakePackagesBackend> backend_ = std::make_shared<kiv::test::FakePackagesBackend>();
  kiv::unity_bridge::MaterialExecutorServices services_;
  // Shared between the scripted answers, which raise it, and the execution, which watches it. It
  // stays raised until a test lowers it, so a second run in the same test has to reset it first.
  std::atomic<bool> cancel_{false};
  // These three switches are read by answer() on each import, so they hold for all following
  // imports until the test clears them.
  bool reject_materialize_ = false;
  bool cancel_on_materialize_ = false;
  bool omit_fingerprint_ = false;
};

TEST_F(MaterialExecution, DirectImportWritesARecordAndIsReplayedAfterwards) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  const std::string plan_id = r.plan.plan_id;
  const auto outcome = run(r);
  ASSERT_EQ(outcome.status, MaterialOutcomeStatus::Succeeded) << outcome.failure_detail.value_or("");
  EXPECT_EQ(outcome.rollback, MaterialRollback::NotNeeded);
  // The ids are the plan id plus a suffix for the step. On a first attempt there is no attempt
  // part in between, and the imports count from 1.
  EXPECT_EQ(command_ids(), (std::vector<std::string>{plan_id + "-inspect", plan_id + "-import-1",
                                                     plan_id + "-import-2", plan_id + "-validate"}));
  EXPECT_EQ(outcome.completed_steps,
            (std::vector<MaterialIntakeStepKind>{
                MaterialIntakeStepKind::VerifySource, MaterialIntakeStepKind::CreateSnapshot,
                MaterialIntakeStepKind::ImportUnityPackages, MaterialIntakeStepKind::ValidateMinimumStructure,
                MaterialIntakeStepKind::WriteBuildRecord}));
  const std::string record_id = "material-" + plan_id;
  ASSERT_EQ(outcome.build_record_id, record_id);
  // The plan id itself starts with "material-" and the record id puts the same prefix in front
  // again, so the doubled prefix is expected.
  EXPECT_TRUE(record_id.starts_with("material-material-"));
  auto record = kiv::orchestrator::read_build_record(services_.records_folder, record_id);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->status, BuildRecordStatus::Succeeded);
  EXPECT_EQ(record->result_code, "kiv.material.succeeded");
  // The final fingerprint is the one of the last import. The validation that runs after it reports
  // none in this script.
  EXPECT_EQ(record->final_project_fingerprint, "fp-" + plan_id + "-import-2");
  // The snapshot is named after the record, not the plan, so each attempt has a recovery snapshot
  // of its own.
  EXPECT_EQ(record->snapshot->snapshot_id, record_id + "-recovery");
  EXPECT_FALSE(record->snapshot->restore_attempted);
  // One job for the inspection, two for the imports and one for the validation. The size is
  // asserted because the lines below index into the list.
  ASSERT_EQ(record->bridge_jobs.size(), 4u);
  EXPECT_EQ(record->bridge_jobs[1].operation, "MaterializeExtractedPackage");
  EXPECT_EQ(record->bridge_jobs[1].status, "Succeeded");
  ASSERT_TRUE(record->validation);
  EXPECT_EQ(record->validation->expected_assets_loaded, (std::vector<std::string>{"Assets/A/a.mat", "Assets/B/b.mat"}));
  EXPECT_TRUE(record->project_identity);
  // The plan holds the tree's fingerprint; the first materialize carried the
  // Editor's, from the inspection, the second the first's answer.
  const auto calls = runner_->calls();
  EXPECT_EQ(calls[0].request.operation, BridgeOperation::InspectProject);
  EXPECT_EQ(calls[1].request.expected_project_fingerprint, "fp-inspect");
  EXPECT_EQ(calls[2].request.expected_project_fingerprint, "fp-" + plan_id + "-import-1");
  // The extracted packages are gone after the run while their parent folder stays. is_empty throws
  // on a path that does not exist, so this line also needs the folder to be there.
  EXPECT_TRUE(fs::is_empty(project_.folder / ".kiv" / "imports"));

  // The same request finds the record of the succeeded run and answers from it: the same record
  // id, no completed steps and no new editor call. Without this, both packages would be imported a
  // second time.
  const auto replay = run(r);
  EXPECT_TRUE(replay.replayed);
  EXPECT_EQ(replay.status, MaterialOutcomeStatus::Succeeded);
  EXPECT_EQ(replay.build_record_id, record_id);
  EXPECT_TRUE(replay.completed_steps.empty());
  EXPECT_EQ(runner_->calls().size(), 4u);  // nothing ran
}

// The plan's fingerprint is the project tree's: a tree changed since the
// plan is refused, as the Editor refuses a stale project, before the Editor
// is asked anything.
TEST_F(MaterialExecution, AProjectChangedSinceThePlanIsRefusedBeforeAnyImport) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  // The edit has to come after request(), which has already put the hash of the old tree into the
  // plan.
  write_text(project_.folder / "Assets" / "Existing.txt", "edited in Unity");
  const auto outcome = run(r);
  EXPECT_EQ(outcome.status, MaterialOutcomeStatus::Failed);
  EXPECT_EQ(outcome.failure_detail, "kiv.material.bridge_rejected: the project changed since the plan was made");
  EXPECT_TRUE(runner_->calls().empty());
  // The refusal leaves the user's edit in place; nothing is put back to the state the plan was
  // made for.
  EXPECT_EQ(read_text(project_.folder / "Assets" / "Existing.txt"), "edited in Unity");
}

TEST_F(MaterialExecution, RejectedMaterializeRollsBackAndTheNextRunIsAttemptTwo) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  const std::string plan_id = r.plan.plan_id;
  reject_materialize_ = true;
  const auto failed = run(r);
  EXPECT_EQ(failed.status, MaterialOutcomeStatus::Failed);
  EXPECT_EQ(failed.failure_detail, "kiv.material.bridge_rejected");
  EXPECT_EQ(failed.rollback, MaterialRollback::Restored);
  // The scripted editor wrote this file even though it rejected the import, so its absence shows
  // that the rollback removed it.
  EXPECT_FALSE(fs::exists(project_.folder / "Assets" / (plan_id + "-import-1.txt")));
  EXPECT_EQ(read_text(project_.folder / "Assets" / "Existing.txt"), "mine");
  auto record = kiv::orchestrator::read_build_record(services_.records_folder, "material-" + plan_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, BuildRecordStatus::Failed);
  EXPECT_EQ(record->result_code, "kiv.material.failed");
  EXPECT_TRUE(record->snapshot->restore_attempted);
  EXPECT_EQ(record->snapshot->restore_succeeded, true);
  ASSERT_EQ(record->bridge_jobs.size(), 2u);  // the rejected result is evidence too
  EXPECT_EQ(record->bridge_jobs[1].status, "Rejected");
  // The run stopped at the first import, so it never reached the validation and the record has
  // none.
  EXPECT_FALSE(record->validation);

  reject_materialize_ = false;
  fs::remove_all(project_.folder / ".kiv" / "recovery");  // the quarantine of the first restore
  // The request is the old one with the old tree fingerprint. It is accepted again only because
  // the rollback brought the hashed folders back to the state they had when the plan was made.
  const auto second = run(r);
  ASSERT_EQ(second.status, MaterialOutcomeStatus::Succeeded) << second.failure_detail.value_or("");
  EXPECT_EQ(second.build_record_id, "material-" + plan_id + "-attempt2");
  // Indexes 0 and 1 belong to the failed run, its inspection and its rejected import. From index 2
  // on, the ids carry -r2, which keeps the commands of the two attempts apart.
  const auto ids = command_ids();
  EXPECT_EQ(ids[2], plan_id + "-r2-inspect");
  EXPECT_EQ(ids[3], plan_id + "-r2-import-1");
  EXPECT_EQ(ids[4], plan_id + "-r2-import-2");
  EXPECT_TRUE(fs::exists(project_.folder / ".kiv" / "snapshots" / ("material-" + plan_id + "-attempt2-recovery")));
}

// An attempt id counts as taken if either a record file or a snapshot folder uses it. Here the
// unreadable file takes the plain id and the folder without a record takes attempt 2, so the run
// becomes attempt 3 and overwrites neither.
TEST_F(MaterialExecution, UnreadableRecordsAndOrphanSnapshotsTakeTheirIds) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  const std::string base = "material-" + r.plan.plan_id;
  write_text(services_.records_folder / (base + ".json"), "not a record");
  fs::create_directories(project_.folder / ".kiv" / "snapshots" / (base + "-attempt2-recovery"));
  const auto outcome = run(r);
  ASSERT_EQ(outcome.status, MaterialOutcomeStatus::Succeeded) << outcome.failure_detail.value_or("");
  EXPECT_EQ(outcome.build_record_id, base + "-attempt3");
  EXPECT_EQ(read_text(services_.records_folder / (base + ".json")), "not a record");
  EXPECT_TRUE(fs::exists(project_.folder / ".kiv" / "snapshots" / (base + "-attempt2-recovery")));
}

TEST_F(MaterialExecution, SucceededWithWarningsIsNotReplayed) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  ASSERT_EQ(run(r).status, MaterialOutcomeStatus::Succeeded);
  // Rewrite the first record as one with warnings (a test may replace it).
  const fs::path first = services_.records_folder / ("material-" + r.plan.plan_id + ".json");
  std::string text = read_text(first);
  text.replace(text.find("\"status\": \"succeeded\""), 22, "\"status\": \"succeeded_with_warnings\"");
  fs::remove(first);
  write_text(first, text);
  // The files imported by the first run are still in the project, so its tree is no longer the one
  // in the plan. The test therefore looks at the replay flag and the record id and leaves the
  // status of this run open.
  const auto again = run(r);
  EXPECT_FALSE(again.replayed);
  EXPECT_EQ(again.build_record_id, "material-" + r.plan.plan_id + "-attempt2");
}

TEST_F(MaterialExecution, CancellationPoints) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  cancel_ = true;
  // A cancel seen before the first step leaves no trace: no completed step, no record, and not
  // even the records folder is created.
  const auto before = run(r);
  EXPECT_EQ(before.status, MaterialOutcomeStatus::Cancelled);
  EXPECT_EQ(before.failure_detail, "kiv.material.cancelled");
  EXPECT_TRUE(before.completed_steps.empty());
  EXPECT_FALSE(before.build_record_id);
  EXPECT_FALSE(fs::exists(services_.records_folder));

  cancel_ = false;
  cancel_on_materialize_ = true;  // set while the first package runs: the second is never started
  const auto during = run(r);
  EXPECT_EQ(during.status, MaterialOutcomeStatus::Cancelled);
  EXPECT_EQ(during.rollback, MaterialRollback::Restored);
  // The ids have no -r2 part. The run cancelled before it started wrote no record, so it used up
  // no attempt number and this one is still the first.
  EXPECT_EQ(command_ids(), (std::vector<std::string>{r.plan.plan_id + "-inspect", r.plan.plan_id + "-import-1"}));
  auto record = kiv::orchestrator::read_build_record(services_.records_folder, *during.build_record_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->result_code, "kiv.material.cancelled");
  EXPECT_EQ(record->status, BuildRecordStatus::Cancelled);
}

TEST_F(MaterialExecution, TimeoutDuringImportFailsAndRestores) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  // Replaces the fixture's handler for the imports only. The timed-out import returns an error
  // without calling answer(), so no asset is written, and the run still reports its project as
  // restored.
  runner_->set_handler([this](const FakeBridgeRunner::Call& call) -> FakeBridgeRunner::Answer {
    if (call.request.operation == BridgeOperation::MaterializeExtractedPackage) {
      return kiv::Err(kiv::unity_bridge::BridgeRunError::of(kiv::unity_bridge::BridgeRunError::Kind::TimedOut));
    }
    return answer(call);
  });
  const auto outcome = run(r);
  EXPECT_EQ(outcome.status, MaterialOutcomeStatus::Failed);
  EXPECT_EQ(outcome.failure_detail, "kiv.material.bridge_timeout");
  EXPECT_EQ(outcome.rollback, MaterialRollback::Restored);
  EXPECT_EQ(command_ids().size(), 2u);  // the inspection and the first package; the second is never started
  EXPECT_EQ(read_text(project_.folder / "Assets" / "Existing.txt"), "mine");
  ASSERT_TRUE(outcome.build_record_id);
  auto record = kiv::orchestrator::read_build_record(services_.records_folder, *outcome.build_record_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, BuildRecordStatus::Failed);
  EXPECT_EQ(record->bridge_jobs.size(), 1u);  // the inspection; a timed-out run has no result to keep
  EXPECT_EQ(record->snapshot->restore_succeeded, true);
}

TEST_F(MaterialExecution, CancelBetweenPreviewAndApplyInstallsNothing) {
  const auto r = request(MaterialEntryMode::LocalReusableVpm);
  // The hook is told the name of each backend operation. Raising the flag at the preview puts the
  // cancel into the gap before the install is applied, the last point at which nothing has been
  // installed.
  backend_->on_operation = [this](const std::string& name) {
    if (name == "preview_install") cancel_ = true;
  };
  const auto outcome = run(r);
  EXPECT_EQ(outcome.status, MaterialOutcomeStatus::Cancelled);
  EXPECT_EQ(outcome.failure_detail, "kiv.material.cancelled");
  EXPECT_EQ(outcome.rollback, MaterialRollback::Restored);
  EXPECT_TRUE(backend_->called("preview_install"));
  EXPECT_FALSE(backend_->called("apply_install"));
  // The staging project is removed on a cancel too; only the root folder above it remains.
  EXPECT_TRUE(fs::is_empty(services_.staging_root));
  auto record = kiv::orchestrator::read_build_record(services_.records_folder, *outcome.build_record_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, BuildRecordStatus::Cancelled);
  EXPECT_FALSE(record->local_vpm);
}

TEST_F(MaterialExecution, CancelAfterProvisioningStopsBeforeAnyImport) {
  // The folder must be missing before request() is called, because the plan contains a step to
  // provision the project only for a project that is not there yet.
  project_.folder = tmp_.path() / "New" / "Avatar";
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  // The backend creates the project; the cancel comes with the creation or
  // with the inspection of the provisioned project.
  const struct {
    std::string raised_by;
    bool inspected;
  } cases[] = {{"create_project", false}, {"inspect", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raised_by);
    // The case before created the project. It is removed so that the provisioning starts again
    // from a missing folder, as the plan expects.
    fs::remove_all(tmp_.path() / "New");
    cancel_ = false;
    // The scripted backend creates no project by itself, so the hook writes the files that the
    // check after provisioning looks for. In the first case it also raises the cancel, before the
    // editor is asked anything.
    backend_->on_operation = [&](const std::string& name) {
      if (name != "create_project") return;
      write_text(project_.folder / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
      write_text(project_.folder / "Packages" / "manifest.json", "{}");
      if (c.raised_by == name) cancel_ = true;
    };
    // The runner keeps the calls of both cases, so only the difference to this count belongs to
    // the current one.
    const std::size_t calls_before = runner_->calls().size();
    runner_->set_handler([&](const FakeBridgeRunner::Call& call) {
      // The flag is raised before the inspection is answered, and the inspection still succeeds.
      // The run has to check for a cancel after it, or the first import would start.
      if (c.raised_by == "inspect" && call.request.operation == BridgeOperation::InspectProject) cancel_ = true;
      return answer(call);
    });
    project_.project_id = "proj-" + c.raised_by;  // not a replay of the other case
    const auto outcome = run(r);
    EXPECT_EQ(outcome.status, MaterialOutcomeStatus::Cancelled);
    EXPECT_EQ(outcome.failure_detail, "kiv.material.cancelled");
    const auto calls = runner_->calls();
    ASSERT_EQ(calls.size() - calls_before, c.inspected ? 1u : 0u);  // no materialize ran
    if (c.inspected) {
      EXPECT_EQ(calls.back().request.command_id, r.plan.plan_id + "-provision-inspect");
    }
    ASSERT_TRUE(outcome.build_record_id);
    auto record = kiv::orchestrator::read_build_record(services_.records_folder, *outcome.build_record_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, BuildRecordStatus::Cancelled);
  }
}

TEST_F(MaterialExecution, MissingFingerprintAndUnwritableRecord) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  omit_fingerprint_ = true;
  // Each import has to name the fingerprint it expects, so an import that reports none leaves the
  // next one without a value. The run fails and rolls back although the import itself was not
  // rejected.
  const auto missing = run(r);
  EXPECT_EQ(missing.failure_detail, "kiv.material.bridge_failed: materialize reported no project fingerprint");
  EXPECT_EQ(missing.rollback, MaterialRollback::Restored);

  // A record store that cannot be written: the project keeps its changes.
  omit_fingerprint_ = false;
  fs::remove_all(project_.folder / ".kiv" / "recovery");
  // (a folder in the place of the record's temporary file)
  fs::create_directories(services_.records_folder / (".material-" + r.plan.plan_id + "-attempt2.tmp"));
  // The blocked name is that of attempt 2 because the failed run above already took the first id.
  // Both imports succeed and only the writing of the record fails, so the run is reported as
  // failed without a rollback and without a record id.
  const auto unwritable = run(r);
  EXPECT_EQ(unwritable.status, MaterialOutcomeStatus::Failed);
  EXPECT_EQ(unwritable.rollback, MaterialRollback::NotNeeded);
  EXPECT_TRUE(unwritable.failure_detail->starts_with("kiv.material.record_failed: ")) << *unwritable.failure_detail;
  EXPECT_FALSE(unwritable.build_record_id);
  EXPECT_TRUE(fs::exists(project_.folder / "Assets" / (r.plan.plan_id + "-r2-import-2.txt")));

  // A store that cannot be read at all stops the execution before any change.
  kiv::test_support::TempDir other;
  // A plain file stands where the records folder should be, so the existing records cannot be
  // listed. Without them neither a replay nor a free attempt number can be determined, and the run
  // stops before its first step.
  services_.records_folder = other.path() / "file";
  write_text(services_.records_folder, "x");
  const std::size_t runs_before = runner_->calls().size();
  const auto unreadable = run(r);
  EXPECT_EQ(unreadable.status, MaterialOutcomeStatus::Failed);
  EXPECT_TRUE(unreadable.failure_detail->starts_with("kiv.material.record_failed: ")) << *unreadable.failure_detail;
  EXPECT_TRUE(unreadable.completed_steps.empty());
  EXPECT_EQ(runner_->calls().size(), runs_before);
}

TEST_F(MaterialExecution, StagingRouteBuildsInstallsAndLeavesNoStagingProject) {
  const auto r = request(MaterialEntryMode::LocalReusableVpm);
  const std::string plan_id = r.plan.plan_id;
  backend_->preview.digest = "digest-1";
  const auto outcome = run(r);
  ASSERT_EQ(outcome.status, MaterialOutcomeStatus::Succeeded) << outcome.failure_detail.value_or("");
  // The inspection, both imports and the package creation run in the staging project; only the
  // validation runs in the user's project. The packages are thus never imported into the target
  // directly.
  EXPECT_EQ(command_ids(), (std::vector<std::string>{plan_id + "-stage-inspect", plan_id + "-stage-import-1",
                                                     plan_id + "-stage-import-2", plan_id + "-stage-vpm",
                                                     plan_id + "-validate"}));
  const auto calls = runner_->calls();
  EXPECT_EQ(calls[0].request.project_id, "proj-1-staging");
  EXPECT_EQ(calls[3].request.payload.staging_token, "corr-1");
  EXPECT_EQ(calls[4].project_root, project_.folder);
  EXPECT_TRUE(fs::is_empty(services_.staging_root));
  auto record = kiv::orchestrator::read_build_record(services_.records_folder, *outcome.build_record_id);
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->local_vpm);
  EXPECT_TRUE(record->local_vpm->package_id.starts_with("com.tu-m.kiv.local."));
  EXPECT_EQ(record->local_vpm->installed_version, "0.1.0");
  // The fingerprints in this run were all reported for the staging project. The target only had
  // its assets validated, and that answer holds no fingerprint, so the record leaves the field
  // empty.
  EXPECT_FALSE(record->final_project_fingerprint);
  EXPECT_TRUE(backend_->called("apply_install"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "artefacts" / (record->local_vpm->package_id + "-0.1.0.zip")));

  // A refused apply fails the route with the backend's code; nothing staged stays.
  backend_->failures["apply_install"] = kiv::test::FakePackagesBackend::error("kiv.vpm.preview_drift");
  fs::remove_all(project_.folder / ".kiv" / "recovery");
  fs::remove_all(tmp_.path() / "artefacts");
  // The plan still names the old project id, while the run is given another one. With the old id
  // the succeeded record above would be replayed and the refused apply never reached.
  project_.project_id = "proj-1b";  // not a replay of the first run
  const auto refused = run(r);
  EXPECT_EQ(refused.failure_detail, "kiv.vpm.preview_drift");
  EXPECT_EQ(refused.rollback, MaterialRollback::Restored);
  EXPECT_TRUE(fs::is_empty(services_.staging_root));
}

TEST_F(MaterialExecution, LaterAttemptsUseAnEqualStoredArtefactAndRefuseAChangedOne) {
  const auto r = request(MaterialEntryMode::LocalReusableVpm);
  const fs::path store = tmp_.path() / "artefacts";
  backend_->preview.digest = "digest-1";
  // Attempt 1 packs the artefact, then the apply is refused.
  backend_->failures["apply_install"] = kiv::test::FakePackagesBackend::error("kiv.vpm.preview_drift");
  const auto first = run(r);
  ASSERT_EQ(first.failure_detail, "kiv.vpm.preview_drift");
  // A scripted failure stays until it is removed, and would also refuse the later attempts.
  backend_->failures.clear();
  fs::path archive;
  for (const auto& entry : fs::directory_iterator(store)) {
    if (entry.path().extension() == ".zip") archive = entry.path();
  }
  ASSERT_FALSE(archive.empty());
  // The archive is called package id, dash, version. Its stem ends in "-0.1.0", which is 6
  // characters, so cutting 6 off the end leaves the package id. Another version length would need
  // another number here.
  const std::string package_id = archive.stem().string().substr(0, archive.stem().string().size() - 6);
  const fs::path package_dir = store / package_id / "0.1.0";
  // Both digests are taken before the stored files are touched, so they describe what attempt 1
  // packed and can be compared after each later attempt.
  const std::string tree = *kiv::unity_bridge::local_vpm_tree_digest(package_dir);
  const std::string archive_digest = *kiv::unity_bridge::sha256_file_hex(archive);

  // One byte of the stored artefact changed: attempt 2 is refused and the
  // stored artefact stays as it was.
  write_text(package_dir / "Runtime" / "a.mat", "n");
  fs::remove_all(project_.folder / ".kiv" / "recovery");
  const std::size_t backend_calls = backend_->calls().size();
  // The run builds the package again in staging and gets "m" in a.mat where the store now has "n".
  // Contents that differ under the same id and version are refused instead of overwritten, and
  // this happens before the backend is called.
  const auto changed = run(r);
  EXPECT_EQ(changed.build_record_id, "material-" + r.plan.plan_id + "-attempt2");
  EXPECT_EQ(changed.failure_detail, "kiv.material.staging_failed: artifact already exists");
  EXPECT_EQ(backend_->calls().size(), backend_calls);  // nothing registered or installed
  EXPECT_EQ(read_text(package_dir / "Runtime" / "a.mat"), "n");
  EXPECT_EQ(*kiv::unity_bridge::sha256_file_hex(archive), archive_digest);
  EXPECT_TRUE(fs::is_empty(services_.staging_root));

  // The same content again: attempt 3 installs the stored artefact.
  write_text(package_dir / "Runtime" / "a.mat", "m");
  fs::remove_all(project_.folder / ".kiv" / "recovery");
  // With "m" back in place, the stored tree equals the newly built one. The run goes on with it,
  // and the record holds the digests taken after attempt 1.
  const auto third = run(r);
  ASSERT_EQ(third.status, MaterialOutcomeStatus::Succeeded) << third.failure_detail.value_or("");
  EXPECT_EQ(third.build_record_id, "material-" + r.plan.plan_id + "-attempt3");
  auto record = kiv::orchestrator::read_build_record(services_.records_folder, *third.build_record_id);
  ASSERT_TRUE(record && record->local_vpm);
  EXPECT_EQ(record->local_vpm->package_id, package_id);
  EXPECT_EQ(record->local_vpm->manifest_sha256, *kiv::unity_bridge::sha256_file_hex(package_dir / "package.json"));
  EXPECT_EQ(record->local_vpm->tree_sha256, tree);
  EXPECT_EQ(record->local_vpm->archive_sha256, archive_digest);
  // rfind with position 0 can match only at the start, so this checks that the last backend call
  // begins with apply_install.
  EXPECT_EQ(backend_->calls().back().rfind("apply_install", 0), 0u);
  EXPECT_TRUE(fs::is_empty(services_.staging_root));
}

TEST_F(MaterialExecution, ProvisioningFailuresNameTheirCause) {
  project_.folder = tmp_.path() / "New" / "Avatar";
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  // Makes sure that the plan really has the provisioning step; without it the failures below could
  // not come from provisioning.
  ASSERT_TRUE(std::any_of(r.plan.steps.begin(), r.plan.steps.end(),
                          [](const auto& s) { return s.kind == MaterialIntakeStepKind::ProvisionProject; }));
  auto refusal = kiv::test::FakePackagesBackend::error("kiv.vpm.create_failed");
  // The reason is a number, not a text, and ends up in the failure detail as Number(3.0). The
  // detail is put together from the step's own code, the backend's code and this reason.
  refusal.params = kiv::orchestrator::ParamMap{{"reason", 3.0}};
  backend_->failures["create_project"] = refusal;
  const auto refused = run(r);
  EXPECT_EQ(refused.failure_detail, "kiv.material.provision_failed: kiv.vpm.create_failed: Number(3.0)");
  EXPECT_EQ(refused.rollback, MaterialRollback::Restored);
  EXPECT_TRUE(backend_->called("create_project"));

  // The backend answers but leaves no project behind: the check names the file.
  backend_->failures.clear();
  fs::remove_all(project_.folder / ".kiv" / "recovery");
  // No hook writes the project files this time, so the backend reports success over a missing
  // folder. The run does not rely on that answer, checks the files itself and never starts the
  // editor.
  const auto empty = run(r);
  EXPECT_EQ(empty.failure_detail, "kiv.material.provision_failed: missing: ProjectSettings/ProjectVersion.txt");
  EXPECT_TRUE(runner_->calls().empty());
}

TEST_F(MaterialExecution, GenerateVpmBuildsTheArtefactWithoutATargetProject) {
  const auto digest = [](const fs::path& file) { return *kiv::unity_bridge::sha256_file_hex(file); };
  // Each entry pairs a package with the digest recorded for it, which the run compares with the
  // file before using it.
  const std::vector<kiv::unity_bridge::GenerateVpmEntry> entries{
      {source_ / "a.unitypackage", digest(source_ / "a.unitypackage")},
      {source_ / "b.unitypackage", digest(source_ / "b.unitypackage")}};
  const fs::path store = tmp_.path() / "artefacts";
  auto generated = kiv::unity_bridge::generate_vpm_through_staging_project(services_, entries, "Kit", source_, store,
                                                                           "run-1", cancel_);
  ASSERT_TRUE(generated) << generated.error().detail;
  EXPECT_TRUE(generated->package_id.starts_with("com.tu-m.kiv.local."));
  EXPECT_TRUE(fs::exists(store / (generated->package_id + "-0.1.0.zip")));
  // The imports are numbered from 0 here, whereas those of a plan start at 1. The run id takes the
  // place of the plan id in front.
  EXPECT_EQ(command_ids(), (std::vector<std::string>{"run-1-stage-inspect", "run-1-stage-import-0",
                                                     "run-1-stage-import-1", "run-1-stage-vpm"}));
  const auto calls = runner_->calls();
  EXPECT_EQ(calls[0].request.project_id, "run-1-staging");
  EXPECT_EQ(calls[3].request.payload.package_display_name, "Kit");
  EXPECT_TRUE(fs::is_empty(services_.staging_root));
  EXPECT_FALSE(backend_->called("apply_install"));
  // This route makes an artefact and changes no project, so it neither installs anything nor
  // writes a build record.
  EXPECT_FALSE(fs::exists(services_.records_folder));

  // A package that changed since it was recorded stops the run; nothing staged stays.
  const std::vector<kiv::unity_bridge::GenerateVpmEntry> drifted{
      {source_ / "a.unitypackage", digest(source_ / "b.unitypackage")}};
  // The entry names package a with the digest of package b, which looks the same to the run as a
  // file changed after it was recorded.
  auto refused = kiv::unity_bridge::generate_vpm_through_staging_project(services_, drifted, "Kit", source_, store,
                                                                         "run-2", cancel_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "kiv.material.source_drift");
  EXPECT_TRUE(fs::is_empty(services_.staging_root));
}

TEST_F(MaterialExecution, ProjectFingerprintViaBridge) {
  auto read = kiv::unity_bridge::read_project_fingerprint_via_bridge(services_, project_, "corr-9");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "fp-inspect");
  ASSERT_EQ(runner_->calls().size(), 1u);
  EXPECT_TRUE(runner_->calls()[0].request.command_id.starts_with("project-inspect-"));

  // A pushed answer is used before the handler, which would have reported fp-inspect and made the
  // read succeed.
  runner_->push(kiv::unity_bridge::echo_result(runner_->calls()[0].request));  // no fingerprint in its data
  auto missing = kiv::unity_bridge::read_project_fingerprint_via_bridge(services_, project_, "corr-9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.material.bridge_failed");
  EXPECT_EQ(missing.error().message_key, "errors.material.executionFailed");
  EXPECT_EQ(missing.error().correlation_id, "corr-9");
}

TEST(MaterialBridgeStep, FailureTextsAndKeys) {
  kiv::unity_bridge::BridgeJobList jobs;
  FakeBridgeRunner runner;
  const kiv::unity_bridge::MaterialProjectRef project{"p", "/nowhere"};
  // Pushed answers are used in order: the first inspection gets the timeout, the second the
  // cancel. Only the timeout has a code of its own; the stopped editor shows up as bridge_failed
  // with a text after it.
  runner.push(kiv::Err(kiv::unity_bridge::BridgeRunError::of(kiv::unity_bridge::BridgeRunError::Kind::TimedOut)));
  runner.push(kiv::Err(kiv::unity_bridge::BridgeRunError::of(kiv::unity_bridge::BridgeRunError::Kind::Cancelled)));
  EXPECT_EQ(kiv::unity_bridge::run_bridge_project_inspection(runner, project, "c1", jobs).error().detail,
            "kiv.material.bridge_timeout");
  EXPECT_EQ(kiv::unity_bridge::run_bridge_project_inspection(runner, project, "c2", jobs).error().detail,
            "kiv.material.bridge_failed: Unity was stopped on request");
  // The list collects results for the build record. A run that ends in an error has no result, so
  // neither call adds an entry.
  EXPECT_TRUE(jobs.empty());

  kiv::orchestrator::UnityResult numbered;
  numbered.status = kiv::orchestrator::UnityResultStatus::Succeeded;
  // The fingerprint is a number here. It must be a string to count, even if the result says that
  // it succeeded.
  numbered.data = {{"projectFingerprint", 3}};
  EXPECT_FALSE(kiv::unity_bridge::read_result_project_fingerprint(numbered));

  // The key depends on the code before the first ": ", or on the whole detail if there is no such
  // part. A code that is one letter short does not match and gets the general key, as does a
  // missing detail.
  const struct {
    std::optional<std::string> detail;
    std::string key;
  } keys[] = {
      {"kiv.material.provision_failed", "errors.material.provisionFailed"},
      {"kiv.material.provision_failed: x: y", "errors.material.provisionFailed"},
      {"kiv.material.provision_faile", "errors.material.executionFailed"},
      {"kiv.material.bridge_failed", "errors.material.executionFailed"},
      {std::nullopt, "errors.material.executionFailed"},
  };
  for (const auto& c : keys) EXPECT_EQ(kiv::unity_bridge::select_material_error_message_key(c.detail), c.key);
}

}  // namespace material_execution_test
