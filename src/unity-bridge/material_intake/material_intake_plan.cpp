/*
 * Turns a finished source inspection into a plan whose hash and id come from its own content,
 * checks later that the source still matches, and maps inspection and plan to display documents.
 * The builder picks the steps from the mode and the state of the project folder, moves the
 * inspection into the plan and computes the hash last. The drift check runs the whole inspection
 * again and compares fingerprints. The plan document takes its risks from the inspection document,
 * so both word a finding the same way. The functions share no state.
 */
#include "unity-bridge/material_intake/material_intake_plan.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "unity-bridge/material_intake/executable_risk.hpp"
#include "unity-bridge/material_intake/source_inspection.hpp"

namespace kiv::unity_bridge {

using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;
using orchestrator::InspectionFinding;
using orchestrator::MaterialEntryMode;
using orchestrator::MaterialIntakePlanV01;
using orchestrator::MaterialIntakeStepKind;
using orchestrator::MaterialIntakeStepV01;

namespace detail_material_intake_plan {

// A failed lookup counts as "no such file", and so does a folder of that name; in both cases the
// plan gains a provisioning step instead of failing.
bool has_project_version_file(const std::filesystem::path& project_folder) {
  const auto path = project_folder / "ProjectSettings" / "ProjectVersion.txt";
  auto st = common::file_info(path);
  return st && st->kind == common::FileKind::Regular;
}

// Gives one finding per risk record, in the records' order, so an asset with two risk kinds yields
// two findings that differ only in the text in brackets.
std::vector<InspectionFinding> findings_of(const orchestrator::SourceFolderInspectionV01& inspection) {
  std::vector<InspectionFinding> out;
  out.reserve(inspection.executable_risks.size());
  for (const auto& risk : inspection.executable_risks) {
    InspectionFinding finding;
    finding.kind = orchestrator::InspectionFindingKind::Compat;
    finding.summary = "executable content in " + risk.package_path + " (" +
                      std::string(risk_finding_text(risk.kind)) + "): " + risk.asset_path;
    finding.recoverable = true;
    finding.retryable = true;
    out.push_back(std::move(finding));
  }
  return out;
}

}  // namespace detail_material_intake_plan

// Hash and id are blanked in a copy because a hash cannot cover itself and the id is cut from the
// hash. Recomputing it over a finished plan therefore gives the stored value again, and the
// caller's plan stays untouched.
Result<std::string, AppErrorV1> compute_material_plan_hash(const MaterialIntakePlanV01& plan,
                                                          std::string_view /*correlation_id*/) {
  // Writing a record value cannot fail here, so the "hash text cannot be
  // written" error has no path to it.
  MaterialIntakePlanV01 copy = plan;
  copy.plan_id.clear();
  copy.plan_hash.clear();
  return common::sha256_digest_text(intake_hash_text(json::to_value(copy)));
}

Result<MaterialIntakePlanV01, AppErrorV1> build_material_intake_plan_for_project(
    MaterialEntryMode mode, std::string project_id, std::string project_fingerprint,
    orchestrator::SourceFolderInspectionV01 inspection, const std::filesystem::path& project_folder,
    std::string_view correlation_id) {
  using K = MaterialIntakeStepKind;
  // A direct import into a project that has its version file gets 5 steps: verify, snapshot,
  // import, validate, record. Another mode on a folder without that file gets 9: provisioning is
  // added before the import and three VPM steps after it.
  const bool direct = mode == MaterialEntryMode::DirectUnityPackage;
  std::vector<MaterialIntakeStepV01> steps;
  auto add = [&](K kind, bool mutates) { steps.push_back(MaterialIntakeStepV01{kind, mutates, true}); };
  add(K::VerifySource, false);
  add(K::CreateSnapshot, false);
  if (!detail_material_intake_plan::has_project_version_file(project_folder)) add(K::ProvisionProject, true);
  // The import step is in every plan but counts as mutating only in direct mode; otherwise the
  // mutating step of that group is ApplyVpmInstall.
  add(K::ImportUnityPackages, direct);
  if (!direct) {
    add(K::CreateLocalVpmPackage, false);
    add(K::PreviewVpmInstall, false);
    add(K::ApplyVpmInstall, true);
  }
  add(K::ValidateMinimumStructure, false);
  add(K::WriteBuildRecord, false);

  MaterialIntakePlanV01 plan;
  plan.schema_version = "0.2";
  plan.mode = mode;
  plan.project_id = std::move(project_id);
  plan.project_fingerprint = std::move(project_fingerprint);
  // Must be read before the inspection is moved into the plan on the next line.
  plan.risk_decision_required = !inspection.executable_risks.empty();
  plan.source = std::move(inspection);
  plan.steps = std::move(steps);
  // Every other field has to be set by now: a field changed after this call would no longer agree
  // with the stored hash.
  KIV_TRY(plan.plan_hash, compute_material_plan_hash(plan, correlation_id));
  // Skips the first 7 characters of the digest text and keeps the next 16, so an id is 25
  // characters long and equal plans get equal ids.
  plan.plan_id = "material-" + plan.plan_hash.substr(7, 16);
  return plan;
}

Result<void, AppErrorV1> check_material_source_drift(
    std::string_view source_path, const orchestrator::SourceFolderInspectionV01& planned,
    std::string_view correlation_id) {
  // If the source can no longer be inspected, that error is returned as it is and is not reported
  // as drift.
  KIV_TRY(const auto fresh, inspect_material_source(source_path, correlation_id));
  if (fresh.source_fingerprint == planned.source_fingerprint &&
      fresh.risk_fingerprint == planned.risk_fingerprint) {
    return ok;
  }
  AppErrorV1 error = orchestrator::new_app_error("kiv.material.source_drift", ErrorCategory::Conflict,
                                                 "errors.material.sourceDrift", std::string(correlation_id));
  error.recoverable = true;
  return Err(std::move(error));
}

// UserSettings is added for SnapshotAndContinue alone; any other choice yields the four base
// scopes.
std::vector<std::string> material_recovery_snapshot_scopes(orchestrator::RiskDecisionChoice choice) {
  std::vector<std::string> scopes{"Assets", "Packages", "ProjectSettings", "vpm-manifest.json"};
  if (choice == orchestrator::RiskDecisionChoice::SnapshotAndContinue) scopes.emplace_back("UserSettings");
  return scopes;
}

orchestrator::InspectionDocument copy_source_folder_inspection(
    std::string_view inspection_id, std::string_view inspected_at,
    const orchestrator::SourceFolderInspectionV01& inspection) {
  orchestrator::InspectionDocument doc;
  doc.inspection_id = std::string(inspection_id);
  doc.inspected_at = std::string(inspected_at);
  doc.display_name = inspection.display_name;
  doc.source_fingerprint = inspection.source_fingerprint;
  doc.risk_fingerprint = inspection.risk_fingerprint;
  for (const auto& package : inspection.packages) {
    doc.packages.push_back(
        orchestrator::SourcePackageView{package.relative_path, package.size_bytes, package.sha256});
  }
  doc.findings = detail_material_intake_plan::findings_of(inspection);
  using orchestrator::Plannability;
  // The package test comes first, so a source without packages is NotPlannable whatever its risks.
  // Two packages with one risk give NeedsAttention, two with none give Plannable.
  doc.plannability = inspection.packages.empty()              ? Plannability::NotPlannable
                     : !inspection.executable_risks.empty() ? Plannability::NeedsAttention
                                                            : Plannability::Plannable;
  return doc;
}

orchestrator::PlanDocument build_material_intake_plan(std::string_view inspection_id,
                                                      std::uint64_t revision,
                                                      const MaterialIntakePlanV01& plan) {
  orchestrator::PlanDocument doc;
  doc.plan_id = plan.plan_id;
  doc.revision = revision;
  doc.inspection_id = std::string(inspection_id);
  doc.mode = plan.mode;
  doc.project_id = plan.project_id;
  doc.project_fingerprint = plan.project_fingerprint;
  // These five stages are fixed and do not follow plan.steps, which vary with mode and project.
  doc.stages = {"inspect", "snapshot", "execute", "validate", "completed"};
  doc.risk_decision_required = plan.risk_decision_required;
  // The time is left empty because only the findings of this temporary document are kept.
  doc.risks = copy_source_folder_inspection(inspection_id, "", plan.source).findings;
  return doc;
}

}  // namespace kiv::unity_bridge
