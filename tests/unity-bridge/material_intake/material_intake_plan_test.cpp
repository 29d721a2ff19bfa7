// The material intake plan: steps per mode and target, hash and id, the
// drift check, the snapshot scopes and the inspection and plan documents.
#include "unity-bridge/material_intake/material_intake_plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "unity-bridge/material_intake/source_inspection.hpp"

namespace material_intake_plan_test {

namespace fs = std::filesystem;
using kiv::orchestrator::ExecutableRiskKind;
using kiv::orchestrator::MaterialEntryMode;
using kiv::orchestrator::MaterialIntakePlanV01;
using kiv::orchestrator::MaterialIntakeStepKind;
using kiv::orchestrator::RiskDecisionChoice;
using kiv::orchestrator::SourceFolderInspectionV01;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;
namespace ub = kiv::unity_bridge;
using S = MaterialIntakeStepKind;

// Feeds hand-built inspections through the plan builder and checks the steps, hash and documents
// that come out, while the drift test inspects real packages on disk. A plan depends on the entry
// mode, on whether the target folder already holds a project, and on the inspection; its hash
// covers that content and its id is cut from the hash. The fixture supplies a fresh temporary
// folder per test, in which the target project is either present or absent.
SourceFolderInspectionV01 inspection(bool with_risk) {
  SourceFolderInspectionV01 i;
  i.schema_version = "0.1";
  i.display_name = "Hair";
  i.source_fingerprint = "sha256:src";
  i.risk_fingerprint = "sha256:risk";
  i.packages.push_back({"Hair/Hair.unitypackage", 10, "sha256:ab", {"Assets/Plugins/x.so"}});
  // The asset path above is listed either way, so only this list decides whether a plan or
  // document reports a risk; the paths are not classified again.
  if (with_risk) {
    i.executable_risks.push_back({"Hair/Hair.unitypackage", "Assets/Plugins/x.so", ExecutableRiskKind::NativePlugin});
  }
  return i;
}

// Writes a plan as one line: each step name, a star if the step changes the target project, then a
// space. That is why the expected texts end in a space. It also checks that every step may be
// stopped after.
std::string steps_text(const MaterialIntakePlanV01& plan) {
  std::string out;
  for (const auto& s : plan.steps) {
    EXPECT_TRUE(s.safe_boundary_after);
    out += std::string(kiv::orchestrator::to_string(s.kind)) + (s.mutates_target_project ? "*" : "") + " ";
  }
  return out;
}

class MaterialIntakePlan : public ::testing::Test {
 protected:
  // The version file is what makes a target count as provisioned. The two states use separate
  // folders, so a test can build for "ready" first and still find "bare" empty later.
  MaterialIntakePlanV01 build(MaterialEntryMode mode, bool provisioned, bool with_risk = false,
                              std::string fingerprint = "fp") {
    const fs::path project = dir.path() / (provisioned ? "ready" : "bare");
    if (provisioned) write_text(project / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    auto plan = ub::build_material_intake_plan_for_project(mode, "project-1", std::move(fingerprint),
                                                           inspection(with_risk), project, "corr");
    // An ASSERT would not compile here, since it returns without a value and this method returns a
    // plan.
    EXPECT_TRUE(plan);
    return std::move(plan).value();
  }
  TempDir dir;
};

TEST_F(MaterialIntakePlan, StepsPerModeAndTarget) {
  // The snapshot comes before the first starred step, so the state to return to is recorded before
  // the target changes.
  EXPECT_EQ(steps_text(build(MaterialEntryMode::DirectUnityPackage, true)),
            "verify_source create_snapshot import_unity_packages* validate_minimum_structure write_build_record ");
  EXPECT_EQ(steps_text(build(MaterialEntryMode::DirectUnityPackage, false)),
            "verify_source create_snapshot provision_project* import_unity_packages* validate_minimum_structure "
            "write_build_record ");
  // In this mode the import carries no star: the packages are not imported into the target, and
  // only the install step changes it.
  EXPECT_EQ(steps_text(build(MaterialEntryMode::LocalReusableVpm, true)),
            "verify_source create_snapshot import_unity_packages create_local_vpm_package preview_vpm_install "
            "apply_vpm_install* validate_minimum_structure write_build_record ");
  // The eight steps above plus provisioning make nine, with provisioning at index 2, right after
  // the snapshot.
  EXPECT_EQ(build(MaterialEntryMode::LocalReusableVpm, false).steps.size(), 9u);
  EXPECT_EQ(build(MaterialEntryMode::LocalReusableVpm, false).steps.at(2).kind, S::ProvisionProject);
}

TEST_F(MaterialIntakePlan, HashAndIdFollowTheContent) {
  const auto plan = build(MaterialEntryMode::DirectUnityPackage, true);
  EXPECT_EQ(plan.schema_version, "0.2");
  EXPECT_FALSE(plan.risk_decision_required);
  // Seven characters of "sha256:" and 64 hex digits.
  ASSERT_EQ(plan.plan_hash.size(), 71u);
  // Skips the seven-character prefix and takes the first 16 hex digits.
  EXPECT_EQ(plan.plan_id, "material-" + plan.plan_hash.substr(7, 16));

  // The hash is the digest of the compact text with id and hash blanked.
  MaterialIntakePlanV01 blank = plan;
  // The id is derived from the hash and the hash cannot contain itself, so both are emptied before
  // the text is digested.
  blank.plan_id.clear();
  blank.plan_hash.clear();
  EXPECT_EQ(plan.plan_hash, kiv::common::sha256_digest_text(kiv::json::to_compact(blank)));
  // The plan goes in with id and hash filled, so the function must blank them itself. The last
  // argument differs from the one used to build the plan and does not affect the hash.
  EXPECT_EQ(ub::compute_material_plan_hash(plan, "c").value(), plan.plan_hash);

  // Building again from equal input gives the same hash, so nothing like a clock value may enter
  // the plan.
  EXPECT_EQ(build(MaterialEntryMode::DirectUnityPackage, true).plan_hash, plan.plan_hash);
  EXPECT_NE(build(MaterialEntryMode::DirectUnityPackage, true, false, "fp2").plan_hash, plan.plan_hash);
  EXPECT_NE(build(MaterialEntryMode::LocalReusableVpm, true).plan_id, plan.plan_id);
  // Both inspections carry the same risk fingerprint text; the hash still changes with the risk
  // itself.
  const auto risky = build(MaterialEntryMode::DirectUnityPackage, true, true);
  EXPECT_TRUE(risky.risk_decision_required);
  EXPECT_NE(risky.plan_hash, plan.plan_hash);
  MaterialIntakePlanV01 renamed = plan;
  // The display name is part of the hashed plan, so a plan made before a rename no longer matches.
  renamed.source.display_name = "Other";
  EXPECT_NE(ub::compute_material_plan_hash(renamed, "c").value(), plan.plan_hash);
}

TEST_F(MaterialIntakePlan, DocumentsOfInspectionAndPlan) {
  const auto risky = inspection(true);
  const auto doc = ub::copy_source_folder_inspection("insp-1", "2026-01-02T03:04:05.678Z", risky);
  // The asset paths of a package are left out of its entry and show up only in the summary of a
  // finding.
  EXPECT_EQ(kiv::json::to_compact(doc),
            R"({"inspectionId":"insp-1","inspectedAt":"2026-01-02T03:04:05.678Z","displayName":"Hair",)"
            R"("sourceFingerprint":"sha256:src","riskFingerprint":"sha256:risk","packages":[{"relativePath":)"
            R"("Hair/Hair.unitypackage","sizeBytes":10,"sha256":"sha256:ab"}],"findings":[{"kind":"compat",)"
            R"("summary":"executable content in Hair/Hair.unitypackage (native plugin): Assets/Plugins/x.so",)"
            R"("recoverable":true,"retryable":true}],"plannability":"needs_attention"})");
  EXPECT_EQ(ub::copy_source_folder_inspection("i", "", inspection(false)).plannability,
            kiv::orchestrator::Plannability::Plannable);
  // The risk is still in this copy, so having no packages outweighs the milder "needs attention".
  SourceFolderInspectionV01 none = risky;
  none.packages.clear();
  EXPECT_EQ(ub::copy_source_folder_inspection("i", "", none).plannability,
            kiv::orchestrator::Plannability::NotPlannable);

  const auto plan = build(MaterialEntryMode::LocalReusableVpm, true, true);
  // The plan behind this has eight steps, but the document shows five broad stages. The id is
  // spliced in because it follows from the hash.
  EXPECT_EQ(kiv::json::to_compact(ub::build_material_intake_plan("insp-1", 3, plan)),
            R"({"planId":")" + plan.plan_id +
                R"(","revision":3,"inspectionId":"insp-1","mode":"local_reusable_vpm","projectId":"project-1",)"
                R"("projectFingerprint":"fp","stages":["inspect","snapshot","execute","validate","completed"],)"
                R"("riskDecisionRequired":true,"risks":[{"kind":"compat","summary":"executable content in )"
                R"(Hair/Hair.unitypackage (native plugin): Assets/Plugins/x.so","recoverable":true,)"
                R"("retryable":true}],"diffs":[],"estimatedDurationMs":null})");
  EXPECT_TRUE(ub::build_material_intake_plan("i", 0, build(MaterialEntryMode::DirectUnityPackage, true))
                  .risks.empty());
}

TEST(MaterialRecoveryScopes, UserSettingsOnlyWithASnapshotDecision) {
  const std::vector<std::string> four{"Assets", "Packages", "ProjectSettings", "vpm-manifest.json"};
  // The comparison is sensitive to order, so the extra scope must come last.
  auto five = four;
  five.emplace_back("UserSettings");
  EXPECT_EQ(ub::material_recovery_snapshot_scopes(RiskDecisionChoice::SnapshotAndContinue), five);
  // Even a cancelled decision yields the four basic scopes, not an empty list.
  for (auto c : {RiskDecisionChoice::Continue, RiskDecisionChoice::NotRequired, RiskDecisionChoice::Cancel}) {
    EXPECT_EQ(ub::material_recovery_snapshot_scopes(c), four);
  }
}

TEST(MaterialSourceDrift, PassesUnchangedSourcesAndCatchesChanges) {
  TempDir dir;
  const fs::path src = dir.path() / "Source";
  fs::create_directories(src);
  kiv::test::write_unity_package(src / "a.unitypackage", kiv::test::asset_entries("g", "Assets/a.mat"));
  const auto planned = ub::inspect_material_source(src.string(), "c").value();
  // Each call reads the folder afresh and compares it with the one inspection taken above.
  auto check = [&] { return ub::check_material_source_drift(src.string(), planned, "corr"); };
  EXPECT_TRUE(check());

  // The content is what counts: a new modification time alone is no drift.
  fs::last_write_time(src / "a.unitypackage", fs::file_time_type::clock::now() - std::chrono::hours(5));
  EXPECT_TRUE(check());

  // The record is the same for each kind of change and does not say what changed, so the label
  // tells the cases apart when one fails.
  auto expect_drift = [&](const char* what) {
    auto r = check();
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(kiv::orchestrator::write_app_error_json(r.error()),
              R"({"schemaVersion":1,"code":"kiv.material.source_drift","category":"conflict",)"
              R"("messageKey":"errors.material.sourceDrift","recoverable":true,"retryable":false,)"
              R"("correlationId":"corr"})")
        << what;
  };
  write_text(src / "kiv-dependencies.json", R"({"a": "1"})");
  expect_drift("declaration added");
  // Undoing each change leaves the next case with a single difference from the planned state.
  fs::remove(src / "kiv-dependencies.json");
  kiv::test::write_unity_package(src / "b.unitypackage", kiv::test::asset_entries("g", "Assets/b.mat"));
  expect_drift("package added");
  fs::remove(src / "b.unitypackage");
  kiv::test::write_unity_package(src / "a.unitypackage", kiv::test::asset_entries("g", "Assets/a.cs"));
  expect_drift("package changed");

  fs::remove_all(src);
  auto gone = check();
  ASSERT_FALSE(gone);
  // A folder that cannot be inspected keeps the inspection's own code and is not reported as
  // drift.
  EXPECT_EQ(gone.error().code, "kiv.material.source_invalid");
}

}  // namespace material_intake_plan_test
