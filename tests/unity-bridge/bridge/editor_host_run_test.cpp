// The real bridge runner driving the real editor package, with a mono
// program playing the Editor (tests/editor_package/host): request files the
// back end writes are read by the C# side, and the C# side's version 1 and
// version 4 results are read by the back end's reader.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "unity-bridge/bridge/bridge_run.hpp"

namespace editor_host_run_test {

using namespace kiv::orchestrator;
using kiv::test_support::read_text;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;
using kiv::unity_bridge::BridgeRunOptions;
using kiv::unity_bridge::run_bridge_command;

// Each test gets its own temporary project: a version file the editor package accepts and one
// existing asset, driven through real child processes.
class EditorHostRun : public ::testing::Test {
 protected:
  EditorHostRun() {
    options_.editor_executable = KIV_EDITOR_HOST;
    options_.time_limit = std::chrono::seconds(120);
    options_.process_runner = std::make_shared<SystemProcessRunner>();
    write_text(dir_.path() / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_text(dir_.path() / "Assets/Existing.prefab", "prefab");
  }
  // The skip sits in SetUp because GTEST_SKIP returns from the function it stands in, and
  // googletest then leaves the test body out. The constructor has already run by then, but it only
  // fills folders and options.
  void SetUp() override {
    if (!kiv::test_support::build_paths::kStandInEditor) {
      GTEST_SKIP() << kiv::test_support::build_paths::kNoStandInEditor;
    }
  }
  // Fills in the members the tests share. Fingerprint and payload stay at their defaults, so a
  // test adds them where its operation needs them.
  BridgeCommand command(std::uint8_t version, std::string id, BridgeOperation op, bool dry_run) {
    BridgeCommand c;
    c.schema_version = version;
    c.command_id = std::move(id);
    c.operation = op;
    c.project_id = "proj-1";
    c.dry_run = dry_run;
    return c;
  }

  TempDir dir_;
  BridgeRunOptions options_;
};

// Follows one project through inspection, a real import and a replay. The order matters: the
// import needs the fingerprint that the inspection answers.
TEST_F(EditorHostRun, InspectProjectAnswersWithAFingerprintThenMaterializeUsesIt) {
  // The last argument is the stop check; nullptr runs the command without one.
  auto inspected = run_bridge_command(options_, dir_.path(), command(1, "inspect-1", BridgeOperation::InspectProject, true), nullptr);
  ASSERT_TRUE(inspected) << inspected.error().to_string();
  EXPECT_EQ(inspected->schema_version, 1);
  EXPECT_EQ(inspected->command_id, "inspect-1");
  EXPECT_EQ(inspected->status, UnityResultStatus::Succeeded);
  ASSERT_EQ(inspected->diagnostics.size(), 1u);
  EXPECT_EQ(inspected->diagnostics[0].code, "project.ready");
  const std::string fingerprint = inspected->data["projectFingerprint"].get<std::string>();
  EXPECT_TRUE(fingerprint.starts_with("v1:")) << fingerprint;
  // Version 1 writes members that hold nothing as well, so the count is fixed. Adding or removing
  // a member of the C# record changes it.
  EXPECT_EQ(inspected->data.size(), 21u);  // the whole record in Unity's pretty form

  // An extracted package, sealed by its manifest digest; the real run
  // carries the fingerprint the inspection answered.
  const auto extracted = dir_.path() / "extract";
  // In an extracted package each asset has a folder of its own: "pathname" holds the target path
  // in the project and "asset" holds the bytes. The non-ASCII file name checks that paths survive
  // both languages and the file system.
  write_text(extracted / "g1/pathname", "Assets/Dress/リボン.txt");
  write_text(extracted / "g1/asset", "ribbon");
  // A manifest line is the digest, two spaces, the path inside the package and a newline. The
  // command then carries the digest of this whole text, so the command vouches for the manifest
  // and the manifest for the asset.
  const std::string manifest = kiv::common::sha256_digest_text("ribbon") + "  g1/asset\n";
  write_text(extracted / "manifest.sha256", manifest);
  BridgeCommand materialize = command(4, "materialize-1", BridgeOperation::MaterializeExtractedPackage, false);
  // A real run names the project state it was planned against. With a fingerprint that does not
  // match, the editor side answers bridge.stale_project, as the version 4 test shows.
  materialize.expected_project_fingerprint = fingerprint;
  materialize.payload.source_package_path = extracted.string();
  materialize.payload.manifest_sha256 = kiv::common::sha256_digest_text(manifest);
  auto done = run_bridge_command(options_, dir_.path(), materialize, nullptr);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(done->schema_version, 4);
  // If the status is wrong, the first diagnostic is printed. It is evaluated only on failure,
  // since a success may carry no diagnostics and at(0) would throw.
  EXPECT_EQ(done->status, UnityResultStatus::Succeeded) << done->diagnostics.at(0).message;
  EXPECT_EQ(done->changed_paths, std::vector<std::string>{"Assets/Dress/リボン.txt"});
  EXPECT_EQ(read_text(dir_.path() / "Assets/Dress/リボン.txt"), "ribbon");
  EXPECT_EQ(done->data["importedAssetPaths"], kiv::json::Value::array({"Assets/Dress/リボン.txt"}));
  EXPECT_TRUE(done->data["commandFingerprint"].get<std::string>().starts_with("sha256:"));
  EXPECT_FALSE(done->data.contains("snapshotId"));  // left out when empty
  // The receipt is stored as the gate built it; the version 4 form is
  // applied on the way out, to a replay as well.
  auto receipt = read_unity_result(read_text(dir_.path() / ".kiv/bridge/completed/materialize-1.json"));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->schema_version, 1);
  // The command fingerprint is the same in the stored receipt and the answer, although their
  // schema versions are 1 and 4.
  EXPECT_EQ(receipt->data["commandFingerprint"], done->data["commandFingerprint"]);

  // Sent again: the stored receipt comes back.
  auto replayed = run_bridge_command(options_, dir_.path(), materialize, nullptr);
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  EXPECT_EQ(replayed->schema_version, 4);
  // The replay marker is looked for at the end of the diagnostics, so it may follow those the
  // first run stored.
  EXPECT_EQ(replayed->diagnostics.back().code, "bridge.idempotent_replay");
}

TEST_F(EditorHostRun, Version4RefusalsAndReadOnlyResultsReadBack) {
  auto inspected = run_bridge_command(options_, dir_.path(), command(4, "inspect-4", BridgeOperation::InspectProject, true), nullptr);
  ASSERT_TRUE(inspected) << inspected.error().to_string();
  // Version 4 results are one compact line without even a newline at the end, unlike the pretty
  // version 1 form.
  EXPECT_EQ(read_text(dir_.path() / ".kiv/bridge/inspect-4.result.json").find('\n'), std::string::npos);

  BridgeCommand stale = command(4, "materialize-4", BridgeOperation::MaterializeExtractedPackage, false);
  // A well-formed but outdated fingerprint. The package fields are left unset, and the answer is
  // still bridge.stale_project, so the fingerprint is judged before they matter.
  stale.expected_project_fingerprint = "v1:0000";
  auto refused = run_bridge_command(options_, dir_.path(), stale, nullptr);
  // A refusal is a result that can be read, not a failed bridge run: the outer check passes and
  // the status inside says Rejected.
  ASSERT_TRUE(refused) << refused.error().to_string();
  EXPECT_EQ(refused->status, UnityResultStatus::Rejected);
  EXPECT_EQ(refused->diagnostics.at(0).code, "bridge.stale_project");
  // The member is present with an empty text here, so a reader must not take its presence as proof
  // of a usable fingerprint.
  EXPECT_EQ(refused->data["projectFingerprint"], "");

  // A dry run that only reads goes through without an expected fingerprint.
  BridgeCommand validate = command(4, "validate-4", BridgeOperation::ValidateAssetPaths, true);
  validate.payload.expected_asset_paths = {"Assets/Existing.prefab"};
  auto validated = run_bridge_command(options_, dir_.path(), validate, nullptr);
  ASSERT_TRUE(validated) << validated.error().to_string();
  EXPECT_EQ(validated->schema_version, 4);
  EXPECT_EQ(validated->status, UnityResultStatus::Succeeded);
  EXPECT_EQ(validated->data["loadedAssetPaths"], kiv::json::Value::array({"Assets/Existing.prefab"}));
  EXPECT_EQ(validated->data["dryRun"], true);
}

TEST_F(EditorHostRun, RejectionEndsTheEditorWithOneAndStillLeavesAResult) {
  // Replaces the version the constructor wrote. The suffix alone makes the difference:
  // "2022.3.22f1" is accepted in the other tests and "2022.3.22f1c1" is refused.
  write_text(dir_.path() / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1c1\n");
  auto r = run_bridge_command(options_, dir_.path(), command(1, "inspect-2", BridgeOperation::InspectProject, true), nullptr);
  // The run still counts as answered, because a result that was written outranks the editor's
  // failing exit code. The caller gets the reason instead of a bare process error.
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, UnityResultStatus::Rejected);
  EXPECT_EQ(r->diagnostics.at(0).code, "bridge.editor_version_unsupported");
  EXPECT_NE(r->diagnostics.at(0).message.find("2022.3.22f1c1"), std::string::npos);
}

}  // namespace editor_host_run_test

namespace editor_host_run_test {

// A production job as plan execution sends it (version 3): the step
// receipts inside "data" read as the back end's step records.
TEST_F(EditorHostRun, ProductionJobStepsReadAsStepReceipts) {
  // Two jobs that differ on purpose: "a" gives its selector as an object and names a warehouse
  // item, "b" gives a plain selectorId and names none. Both spellings must be understood.
  const std::string plan =
      R"({"schemaVersion":"0.3","planId":"p-1","target":{"avatarInstanceId":"Avatar"},"jobs":[)"
      R"({"jobId":"a","kind":"set_object_active","active":true,"selector":{"selectorId":"Hat"},)"
      R"("resolvedSource":{"sourceKind":"generated_vpm","artifactSha256":"sha256:ab","warehouseItemId":"wh-1"}},)"
      R"({"jobId":"b","kind":"attach_to_bone","selectorId":"Hat","bone":"hips",)"
      R"("resolvedSource":{"sourceKind":"original","artifactSha256":"sha256:cd"}}]})";
  write_text(dir_.path() / ".kiv/bridge/plan-job-1.json", plan);
  BridgeCommand job = command(3, "job-1", BridgeOperation::ExecuteProductionJob, true);
  // The hash covers the exact bytes written to the plan file. Formatting the file anew, even with
  // the same JSON meaning, would give another digest.
  job.payload.plan_hash = kiv::common::sha256_digest_text(plan);
  job.payload.plan_schema_version = "0.3";
  // The plan is named relative to the project root, not by an absolute path.
  job.payload.plan_ref = ".kiv/bridge/plan-job-1.json";
  auto r = run_bridge_command(options_, dir_.path(), job, nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->schema_version, 3);
  EXPECT_EQ(r->status, UnityResultStatus::Succeeded);
  EXPECT_EQ(r->data["planHash"], *job.payload.plan_hash);
  EXPECT_EQ(r->data["dryRun"], true);
  std::vector<UnityStepReceipt> steps;
  // The steps stay raw JSON in "data"; each is decoded by itself, and the first one that cannot be
  // read ends the test with its own message.
  for (const auto& step : r->data["steps"]) {
    auto read = kiv::json::from_value<UnityStepReceipt>(step);
    ASSERT_TRUE(read) << read.error().message;
    steps.push_back(*read);
  }
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].kind, "set_object_active");
  // A dry run carries nothing out, so the step stays Pending while the result as a whole is
  // Succeeded.
  EXPECT_EQ(steps[0].status, UnityStepStatus::Pending);
  EXPECT_EQ(steps[0].resolved_source->source_kind, ResolvedSourceKind::GeneratedVpm);
  EXPECT_EQ(steps[0].resolved_source->warehouse_item_id, "wh-1");
  // Version 3 writes every member: an empty warehouse item id is a text.
  EXPECT_EQ(steps[1].resolved_source->warehouse_item_id, "");

  // The real run: the untitled scene has no "Hat", so the first job fails
  // and the result names the snapshot taken before it.
  BridgeCommand real = job;
  // The copy keeps the plan hash, since the same plan text is written again below. The new id
  // makes this a separate command from the dry run.
  real.command_id = "job-2";
  real.dry_run = false;
  // The fingerprint comes from the dry run. Writing the second plan under .kiv afterwards does not
  // make it stale, because the run gets as far as resolving the selector.
  real.expected_project_fingerprint = r->data["projectFingerprint"].get<std::string>();
  write_text(dir_.path() / ".kiv/bridge/plan-job-2.json", plan);
  real.payload.plan_ref = ".kiv/bridge/plan-job-2.json";
  auto failed = run_bridge_command(options_, dir_.path(), real, nullptr);
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_EQ(failed->status, UnityResultStatus::Failed);
  EXPECT_EQ(failed->diagnostics.at(0).code, "selector_unresolved");
  const std::string snapshot = failed->data["snapshotId"].get<std::string>();
  EXPECT_EQ(snapshot.size(), 36u);
  // Compares the whole file text, so member order and the absence of spaces are part of the agreed
  // format.
  EXPECT_EQ(read_text(dir_.path() / ".kiv/bridge/snapshots" / snapshot / "snapshot.meta"),
            R"({"snapshotId":")" + snapshot + R"(","phase":"pre_job"})");
  // The first failure ends the job: "a" is failed, and "b" keeps the pending status it started
  // with.
  EXPECT_EQ(failed->data["steps"][0]["status"], "failed");
  EXPECT_EQ(failed->data["steps"][1]["status"], "pending");
}

}  // namespace editor_host_run_test
