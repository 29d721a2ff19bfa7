// Material executions through the real bridge runner and the real editor
// package, with the mono program playing the Editor: the plan holds the
// project tree's fingerprint as the plan request takes it, the Editor's own
// comes from an inspection through the bridge, packages are materialized
// into the project and validated, and records are replayed. A runner in front of the real one
// lets a test act just before a given bridge command starts (change the
// staged files, raise the cancel flag), so rejections, rollbacks and the
// cancellation points are the editor's own answers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/build_record_store.hpp"
#include "project-manager/projects/tree_fingerprint.hpp"
#include "support/build_paths.hpp"
#include "support/fake_packages_backend.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "unity-bridge/material_exec/material_execution.hpp"
#include "unity-bridge/material_intake/material_intake_plan.hpp"
#include "unity-bridge/material_intake/source_inspection.hpp"

namespace material_execution_editor_test {

namespace fs = std::filesystem;
using kiv::orchestrator::BuildRecordStatus;
using kiv::orchestrator::MaterialEntryMode;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using kiv::unity_bridge::MaterialOutcomeStatus;
using kiv::unity_bridge::MaterialRollback;

// Runs every child through the system runner; around a bridge run it hands
// the request (read from its "-kivRequest" file) to the hooks.
class HookedRunner final : public kiv::orchestrator::ProcessRunner {
 public:
  using Hook = std::function<void(const nlohmann::json& request)>;
  // Called in the same thread before the child is started, so whatever it changes on disk is in
  // place when the editor reads it.
  Hook hook;   // before the editor starts
  Hook after;  // once the editor has ended
  // Ids in the order the commands were started. The id is noted before the hook and the run, so a
  // command that is stopped or rejected is listed too.
  std::vector<std::string> command_ids;

  kiv::Result<kiv::orchestrator::ProcessOutput, kiv::orchestrator::ProcessError> run_process_with_stop_check(
      const kiv::orchestrator::ChildProcessOptions& options, const kiv::orchestrator::StopCheck& stop) override {
    // Stays null when the child is not a bridge run; such a child is passed on without hooks and
    // without an entry in command_ids.
    nlohmann::json request;
    const auto& args = options.arguments;
    // The bound i + 1 keeps the lookup of the value in range when the flag is the last argument.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-kivRequest") request = nlohmann::json::parse(read_text(args[i + 1]));
    }
    if (request.is_object()) {
      command_ids.push_back(request.value("commandId", ""));
      if (hook) hook(request);
    }
    auto output = system_.run_process_with_stop_check(options, stop);
    // Runs whether the child succeeded or not, and before the caller sees the output. A flag
    // raised here is therefore up when the execution takes its next decision.
    if (request.is_object() && after) after(request);
    return output;
  }

 private:
  kiv::orchestrator::SystemProcessRunner system_;
};

// The package backend of a machine where installing a registered local
// package copies its folder into the project's Packages folder.
class CopyingPackagesBackend final : public kiv::test::FakePackagesBackend {
 public:
  // The folder has to be remembered here, because apply_install receives package ids but no source
  // path.
  R<void> register_local_package(const fs::path& root) override {
    registered_ = root;
    return FakePackagesBackend::register_local_package(root);
  }
  // The fake still gives the answer and keeps its own records; the copy is added on top so that
  // the editor finds real files when it validates the package.
  R<kiv::json::Value> apply_install(const kiv::project_manager::PackageProject& project,
                                    const std::vector<kiv::project_manager::PackageRequestV1>& packages,
                                    const std::string& digest) override {
    auto answered = FakePackagesBackend::apply_install(project, packages, digest);
    // Files are copied only after a successful answer, so a failure set up in the fake leaves the
    // project as it was.
    if (answered) {
      // Handles the first package of the request, which is enough for these tests; at(0) throws on
      // an empty list.
      const fs::path target = fs::path(project.project_path) / "Packages" / packages.at(0).package_id;
      fs::create_directories(target);
      fs::copy(registered_, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    return answered;
  }

 private:
  fs::path registered_;
};

// One project, one source folder with two packages, and services wired to the hooked runner and
// the copying backend. Records, staging and artefacts lie in the same temporary folder but outside
// the project.
class MaterialExecutionEditor : public ::testing::Test {
 protected:
  MaterialExecutionEditor() {
    fs::create_directories(source_);
    // Two packages give two import commands, so a test can fail or cancel between them and see
    // whether the first import is undone.
    kiv::test::write_unity_package(source_ / "a.unitypackage",
                                   kiv::test::asset_entries("g1", "Assets/Dress/a.mat", "material a"));
    kiv::test::write_unity_package(source_ / "b.unitypackage",
                                   kiv::test::asset_entries("g2", "Assets/Dress/b.mat", "material b"));
    write_text(project_.folder / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_text(project_.folder / "Assets" / "Existing.prefab", "prefab");

    // The editor path leads to the program that plays the Editor, and the version matches the one
    // in ProjectVersion.txt.
    config_.editor_executable = KIV_EDITOR_HOST;
    config_.editor_version = "2022.3.22f1";
    config_.bridge_time_limit = std::chrono::seconds(120);
    config_.records_folder = tmp_.path() / "records";
    config_.staging_root = tmp_.path() / "staging";
    config_.identity_document = tmp_.path() / "identities.json";
    config_.package_backend = backend_;
    config_.process_runner = runner_;
    config_.clock = std::make_shared<kiv::orchestrator::SystemClock>();
    // Comes last, once every setting above is filled in.
    services_ = kiv::unity_bridge::build_material_executor_services(config_);
  }

  void SetUp() override {
    if (!kiv::test_support::build_paths::kStandInEditor) {
      GTEST_SKIP() << kiv::test_support::build_paths::kNoStandInEditor;
    }
  }
  // Builds the request from the project and source as they are at the moment of the call:
  // fingerprint, inspection, plan. A test that wants other files must write them first.
  kiv::unity_bridge::MaterialExecutionRequest request(MaterialEntryMode mode) {
    auto fingerprint = kiv::project_manager::hash_project_tree_v1(project_.folder, {"Assets", "Packages", "ProjectSettings"});
    // Two questions in one: did hashing succeed, and did it yield a fingerprint. The result can be
    // good and still hold no value.
    EXPECT_TRUE(fingerprint && *fingerprint);
    auto inspection = kiv::unity_bridge::inspect_material_source(source_.string(), "corr-1");
    EXPECT_TRUE(inspection);
    auto plan = kiv::unity_bridge::build_material_intake_plan_for_project(
        mode, "proj-1", fingerprint ? fingerprint->value_or("") : "", *inspection, project_.folder, "corr-1");
    EXPECT_TRUE(plan);
    // A test can then compare the whole list with the commands of its own run.
    runner_->command_ids.clear();
    return {*plan, kiv::orchestrator::RiskDecisionChoice::NotRequired, "corr-1"};
  }

  // Runs to the end before it returns. Tests step in through the runner's hooks, not from another
  // thread.
  kiv::unity_bridge::MaterialExecutionOutcome run(const kiv::unity_bridge::MaterialExecutionRequest& r) {
    return kiv::unity_bridge::execute_material_plan(services_, r, source_, project_, tmp_.path() / "artefacts",
                                                    cancel_);
  }

  // Declared first because source_ and project_ take their paths from it, and members are
  // initialized in the order of their declaration.
  kiv::test_support::TempDir tmp_;
  fs::path source_ = tmp_.path() / "Source";
  kiv::unity_bridge::MaterialProjectRef project_{"proj-1", tmp_.path() / "Project"};
  // Shared with the configuration, so hooks set after the services were built still reach the
  // runs.
  std::shared_ptr<HookedRunner> runner_ = std::make_shared<HookedRunner>();
  std::shared_ptr<CopyingPackagesBackend> backend_ = std::make_shared<CopyingPackagesBackend>();
  kiv::unity_bridge::MaterialExecutorConfig config_;
  kiv::unity_bridge::MaterialExecutorServices services_;
  // Passed to every run of the test. Once a hook has raised it, it stays up until the test lowers
  // it.
  std::atomic<bool> cancel_{false};
};

// The plain route with nothing in the way: both packages go straight into the project's Assets,
// and the record tells the same story as the files.
TEST_F(MaterialExecutionEditor, DirectImportThroughTheEditorHost) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  const auto outcome = run(r);
  ASSERT_EQ(outcome.status, MaterialOutcomeStatus::Succeeded) << outcome.failure_detail.value_or("");
  EXPECT_EQ(read_text(project_.folder / "Assets" / "Dress" / "a.mat"), "material a");
  EXPECT_EQ(read_text(project_.folder / "Assets" / "Dress" / "b.mat"), "material b");
  auto record = kiv::orchestrator::read_build_record(config_.records_folder, *outcome.build_record_id);
  ASSERT_TRUE(record) << record.error().message;
  // Inspection, two imports and the validation, in that order; the imports are counted from 1.
  ASSERT_EQ(record->bridge_jobs.size(), 4u);
  EXPECT_EQ(record->bridge_jobs[0].command_id, r.plan.plan_id + "-inspect");
  EXPECT_EQ(record->bridge_jobs[1].command_id, r.plan.plan_id + "-import-1");
  EXPECT_EQ(record->bridge_jobs[3].operation, "ValidateAssetPaths");
  ASSERT_TRUE(record->validation);
  EXPECT_EQ(record->validation->expected_assets_loaded,
            (std::vector<std::string>{"Assets/Dress/a.mat", "Assets/Dress/b.mat"}));
  EXPECT_TRUE(record->final_project_fingerprint);

  // The same request again does no second import: the plan's finished record is found and returned
  // with its id.
  const auto replay = run(r);
  EXPECT_TRUE(replay.replayed);
  EXPECT_EQ(replay.build_record_id, outcome.build_record_id);
}

// Shows that a failure halfway leaves neither files nor a blocked plan: the project is put back
// and the same request can be run again.
TEST_F(MaterialExecutionEditor, EditorRejectionRollsBackAndTheNextRunIsAttemptTwo) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  const std::string plan_id = r.plan.plan_id;
  // The second package's staged manifest changes after it was checked: the
  // editor refuses to materialize it, after the first one went in.
  runner_->hook = [&](const nlohmann::json& request) {
    // The other commands pass untouched, so the inspection and the first import are real
    // successes. The parameter hides the fixture's request() inside the lambda.
    if (request.value("commandId", "") != plan_id + "-import-2") return;
    // The staged folder is taken from the command itself, so the test need not know how staging
    // folders are named.
    const fs::path manifest = fs::path(request["payload"]["sourcePackagePath"].get<std::string>()) / "manifest.sha256";
    // One added line is enough to change the digest of the manifest text; the package's files stay
    // as they were.
    write_text(manifest, read_text(manifest) + "0000  extra\n");
  };
  const auto failed = run(r);
  EXPECT_EQ(failed.status, MaterialOutcomeStatus::Failed);
  EXPECT_EQ(failed.failure_detail, "kiv.material.bridge_rejected");
  EXPECT_EQ(failed.rollback, MaterialRollback::Restored);
  // This file had been imported by the first command, so its absence shows that the rollback
  // really removed it.
  EXPECT_FALSE(fs::exists(project_.folder / "Assets" / "Dress" / "a.mat"));
  EXPECT_EQ(read_text(project_.folder / "Assets" / "Existing.prefab"), "prefab");
  // The first attempt's record has the plan id without an attempt number; later attempts add one.
  auto record = kiv::orchestrator::read_build_record(config_.records_folder, "material-" + plan_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, BuildRecordStatus::Failed);
  // Inspection, first import and the refused second import. The refused command is kept in the
  // record, and no validation follows it.
  ASSERT_EQ(record->bridge_jobs.size(), 3u);
  EXPECT_EQ(record->bridge_jobs[2].status, "Rejected");

  // Without this the test would still act on a matching id; the list is cleared so that index 0 is
  // the second run's first command.
  runner_->hook = nullptr;
  runner_->command_ids.clear();
  fs::remove_all(project_.folder / ".kiv" / "recovery");  // the quarantine of the first restore
  const auto second = run(r);
  ASSERT_EQ(second.status, MaterialOutcomeStatus::Succeeded) << second.failure_detail.value_or("");
  // The failed record is kept and the retry gets one of its own, so a failed attempt does not
  // count as a finished plan to be replayed.
  EXPECT_EQ(second.build_record_id, "material-" + plan_id + "-attempt2");
  ASSERT_GE(runner_->command_ids.size(), 3u);
  // The retry needs new command ids. The editor side answers an id it has completed from the
  // stored receipt, so the old import-1 id would bring back a success without putting the rolled
  // back files in place.
  EXPECT_EQ(runner_->command_ids[0], plan_id + "-r2-inspect");
  EXPECT_EQ(runner_->command_ids[1], plan_id + "-r2-import-1");
  EXPECT_EQ(runner_->command_ids[2], plan_id + "-r2-import-2");
  EXPECT_EQ(read_text(project_.folder / "Assets" / "Dress" / "b.mat"), "material b");
}

// The same flag gives two outcomes depending on when it goes up: during a bridge run the plan is
// Failed, between two commands it is Cancelled. Both restore the project.
TEST_F(MaterialExecutionEditor, CancellationStopsTheEditorOrTheNextStep) {
  const auto r = request(MaterialEntryMode::DirectUnityPackage);
  const std::string first = r.plan.plan_id + "-import-1";
  // Raised while the editor runs the first package: the editor is stopped,
  // which the execution reports as a stopped bridge run, and rolls back.
  runner_->hook = [&](const nlohmann::json& request) {
    if (request.value("commandId", "") == first) cancel_ = true;
  };
  const auto stopped = run(r);
  EXPECT_EQ(stopped.status, MaterialOutcomeStatus::Failed);
  EXPECT_EQ(stopped.failure_detail, "kiv.material.bridge_failed: Unity was stopped on request");
  EXPECT_EQ(stopped.rollback, MaterialRollback::Restored);
  // The second import is missing from the list: the stopped run ends the execution.
  EXPECT_EQ(runner_->command_ids, (std::vector<std::string>{r.plan.plan_id + "-inspect", first}));
  // The folder the import created is gone as well, not just the file in it.
  EXPECT_FALSE(fs::exists(project_.folder / "Assets" / "Dress"));

  // Raised once the first package went in: the cancellation point before the
  // second package ends the run as cancelled and restores the project.
  cancel_ = false;
  runner_->hook = nullptr;
  runner_->command_ids.clear();
  fs::remove_all(project_.folder / ".kiv" / "recovery");
  // The stopped run counted as the first attempt, so this run's commands carry "-r2".
  const std::string second_first = r.plan.plan_id + "-r2-import-1";
  // The after hook waits until the import has ended, so no editor is running when the flag goes up
  // and the execution itself has to notice it.
  runner_->after = [&](const nlohmann::json& request) {
    if (request.value("commandId", "") == second_first) cancel_ = true;
  };
  const auto cancelled = run(r);
  EXPECT_EQ(cancelled.status, MaterialOutcomeStatus::Cancelled) << cancelled.failure_detail.value_or("");
  EXPECT_EQ(cancelled.rollback, MaterialRollback::Restored);
  // The list ends with the first import, which shows that the flag was seen before the second
  // command was sent.
  EXPECT_EQ(runner_->command_ids, (std::vector<std::string>{r.plan.plan_id + "-r2-inspect", second_first}));
  EXPECT_FALSE(fs::exists(project_.folder / "Assets" / "Dress"));
  // A cancelled run has a record too, so the attempt can be traced afterwards.
  auto record = kiv::orchestrator::read_build_record(config_.records_folder, *cancelled.build_record_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, BuildRecordStatus::Cancelled);
  EXPECT_EQ(record->result_code, "kiv.material.cancelled");
}

// The packages are imported into a staging project, turned into a local package there and
// installed into the real project, which is then validated.
TEST_F(MaterialExecutionEditor, StagingRouteBuildsInstallsAndValidatesThroughTheEditor) {
  const auto r = request(MaterialEntryMode::LocalReusableVpm);
  const std::string plan_id = r.plan.plan_id;
  backend_->preview.digest = "digest-1";
  const auto outcome = run(r);
  ASSERT_EQ(outcome.status, MaterialOutcomeStatus::Succeeded) << outcome.failure_detail.value_or("");
  // The four "-stage-" commands prepare the package; the one without that part checks the result
  // after the install.
  EXPECT_EQ(runner_->command_ids, (std::vector<std::string>{plan_id + "-stage-inspect", plan_id + "-stage-import-1",
                                                            plan_id + "-stage-import-2", plan_id + "-stage-vpm",
                                                            plan_id + "-validate"}));
  EXPECT_TRUE(fs::is_empty(config_.staging_root));  // no KIV_Staging_* project left
  auto record = kiv::orchestrator::read_build_record(config_.records_folder, *outcome.build_record_id);
  ASSERT_TRUE(record) << record.error().message;
  ASSERT_TRUE(record->local_vpm);
  // The id is made during the run, so the test reads it from the record and uses it for the paths
  // below.
  const std::string package_id = record->local_vpm->package_id;
  EXPECT_TRUE(package_id.starts_with("com.tu-m.kiv.local."));
  // The file got here through the copying backend, which shows that the folder registered was the
  // built package.
  EXPECT_TRUE(fs::exists(project_.folder / "Packages" / package_id / "package.json"));
  ASSERT_TRUE(record->validation);
  // Needed for the loop below, which would pass without checking anything if the list were empty.
  EXPECT_FALSE(record->validation->expected_assets_loaded.empty());
  for (const auto& path : record->validation->expected_assets_loaded) {
    EXPECT_TRUE(path.starts_with("Packages/" + package_id + "/")) << path;
  }
  // The archive is kept in the artefacts folder, so it outlives the staging project.
  EXPECT_TRUE(fs::exists(tmp_.path() / "artefacts" / (package_id + "-0.1.0.zip")));
  // On this route the project receives the package folder; nothing is unpacked into its Assets,
  // unlike in the direct import.
  EXPECT_FALSE(fs::exists(project_.folder / "Assets" / "Dress"));
}

}  // namespace material_execution_editor_test
