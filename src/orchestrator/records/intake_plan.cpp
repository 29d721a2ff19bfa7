#include "orchestrator/records/intake_plan.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace detail_intake_plan {

constexpr auto kStep = json::record<MaterialIntakeStepV01>(
    "MaterialIntakeStepV01", Unknown::Ignore,
    field("kind", &MaterialIntakeStepV01::kind),
    field("mutatesTargetProject", &MaterialIntakeStepV01::mutates_target_project),
    field("safeBoundaryAfter", &MaterialIntakeStepV01::safe_boundary_after));

constexpr auto kPlan = json::record<MaterialIntakePlanV01>(
    "MaterialIntakePlanV01", Unknown::Ignore,
    field("schemaVersion", &MaterialIntakePlanV01::schema_version),
    field("planId", &MaterialIntakePlanV01::plan_id),
    field("planHash", &MaterialIntakePlanV01::plan_hash),
    field("mode", &MaterialIntakePlanV01::mode),
    field("projectId", &MaterialIntakePlanV01::project_id),
    field("projectFingerprint", &MaterialIntakePlanV01::project_fingerprint),
    field("source", &MaterialIntakePlanV01::source),
    field("riskDecisionRequired", &MaterialIntakePlanV01::risk_decision_required),
    field("steps", &MaterialIntakePlanV01::steps));

constexpr auto kFindingKind =
    json::enumeration<InspectionFindingKind>("InspectionFindingKind", "compat", "missing", "conflict");

constexpr auto kFinding = json::record<InspectionFinding>(
    "InspectionFinding", Unknown::Ignore,
    field("kind", &InspectionFinding::kind),
    field("summary", &InspectionFinding::summary),
    field("recoverable", &InspectionFinding::recoverable),
    field("retryable", &InspectionFinding::retryable));

constexpr auto kPackageView = json::record<SourcePackageView>(
    "SourcePackageView", Unknown::Ignore,
    field("relativePath", &SourcePackageView::relative_path),
    field("sizeBytes", &SourcePackageView::size_bytes),
    field("sha256", &SourcePackageView::sha256));

constexpr auto kPlannability = json::enumeration<Plannability>(
    "Plannability", "plannable", "needs_attention", "not_plannable");

constexpr auto kInspectionDocument = json::record<InspectionDocument>(
    "InspectionDocument", Unknown::Ignore,
    field("inspectionId", &InspectionDocument::inspection_id),
    field("inspectedAt", &InspectionDocument::inspected_at),
    field("displayName", &InspectionDocument::display_name),
    field("sourceFingerprint", &InspectionDocument::source_fingerprint),
    field("riskFingerprint", &InspectionDocument::risk_fingerprint),
    field("packages", &InspectionDocument::packages),
    field("findings", &InspectionDocument::findings),
    field("plannability", &InspectionDocument::plannability));

constexpr auto kPlanDocument = json::record<PlanDocument>(
    "PlanDocument", Unknown::Ignore,
    field("planId", &PlanDocument::plan_id),
    field("revision", &PlanDocument::revision),
    field("inspectionId", &PlanDocument::inspection_id),
    field("mode", &PlanDocument::mode),
    field("projectId", &PlanDocument::project_id),
    field("projectFingerprint", &PlanDocument::project_fingerprint),
    field("stages", &PlanDocument::stages),
    field("riskDecisionRequired", &PlanDocument::risk_decision_required),
    field("risks", &PlanDocument::risks),
    field("diffs", &PlanDocument::diffs),
    field("estimatedDurationMs", &PlanDocument::estimated_duration_ms));

constexpr auto kMaterialTaskResult = json::record<MaterialTaskResult>(
    "MaterialTaskResult", Unknown::Ignore,
    field("planId", &MaterialTaskResult::plan_id),
    field("status", &MaterialTaskResult::status),
    field("errorCode", &MaterialTaskResult::error_code),
    field("rollback", &MaterialTaskResult::rollback),
    field("buildRecordId", &MaterialTaskResult::build_record_id),
    field("replayed", &MaterialTaskResult::replayed));

}  // namespace detail_intake_plan

KIV_JSON_RECORD(MaterialIntakeStepV01, detail_intake_plan::kStep)
KIV_JSON_RECORD(MaterialIntakePlanV01, detail_intake_plan::kPlan)
KIV_JSON_ENUM(InspectionFindingKind, detail_intake_plan::kFindingKind)
KIV_JSON_RECORD(InspectionFinding, detail_intake_plan::kFinding)
KIV_JSON_RECORD(SourcePackageView, detail_intake_plan::kPackageView)
KIV_JSON_ENUM(Plannability, detail_intake_plan::kPlannability)
KIV_JSON_RECORD(InspectionDocument, detail_intake_plan::kInspectionDocument)
KIV_JSON_RECORD(PlanDocument, detail_intake_plan::kPlanDocument)
KIV_JSON_RECORD(MaterialTaskResult, detail_intake_plan::kMaterialTaskResult)

Result<MaterialIntakePlanV01, std::string> read_material_intake_plan(const json::Value& value) {
  auto r = json::from_value<MaterialIntakePlanV01>(value);
  if (!r) return Err(std::move(r).error().message);
  return std::move(r).value();
}

Result<MaterialEntryMode, std::string> read_material_entry_mode_text(std::string_view text) {
  auto r = json::from_value<MaterialEntryMode>(json::Value(std::string(text)));
  if (!r) return Err(std::move(r).error().message);
  return std::move(r).value();
}

}  // namespace kiv::orchestrator
