// The material intake plan and the documents the front end is shown for
// stored inspections and plans.
//
// `MaterialIntakePlanV01` says how one inspected material source enters one
// target project: the mode, the ordered steps and which of them change the
// project. Its hash covers its whole content (the embedded inspection
// included) and its id derives from the hash. Every member is always written
// and required when read; members of other names are skipped; values are
// checked for their JSON kinds only.
//
// `InspectionDocument` and `PlanDocument` are read-only views built afresh
// from stored records; `MaterialTaskResult` sums up one run of a confirmed
// plan. These three are only written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/source_inspection.hpp"

namespace kiv::orchestrator {

struct MaterialIntakeStepV01 {
  MaterialIntakeStepKind kind = MaterialIntakeStepKind::VerifySource;
  bool mutates_target_project = false;
  bool safe_boundary_after = false;

  bool operator==(const MaterialIntakeStepV01&) const = default;
};
KIV_JSON_CODEC(MaterialIntakeStepV01);

struct MaterialIntakePlanV01 {
  std::string schema_version;
  std::string plan_id;
  std::string plan_hash;
  MaterialEntryMode mode = MaterialEntryMode::DirectUnityPackage;
  std::string project_id;
  std::string project_fingerprint;
  SourceFolderInspectionV01 source;
  bool risk_decision_required = false;
  std::vector<MaterialIntakeStepV01> steps;

  bool operator==(const MaterialIntakePlanV01&) const = default;
};
KIV_JSON_CODEC(MaterialIntakePlanV01);

// Reads a stored plan from its parsed value; the message names the fault.
Result<MaterialIntakePlanV01, std::string> read_material_intake_plan(const json::Value& value);
// Reads a mode from a text taken from request parameters: exactly one of the
// two wire names, else the unknown-variant message.
Result<MaterialEntryMode, std::string> read_material_entry_mode_text(std::string_view text);

enum class InspectionFindingKind : std::uint8_t { Compat, Missing, Conflict };
KIV_JSON_CODEC(InspectionFindingKind);

struct InspectionFinding {
  InspectionFindingKind kind = InspectionFindingKind::Compat;
  std::string summary;
  bool recoverable = false;
  bool retryable = false;

  bool operator==(const InspectionFinding&) const = default;
};
KIV_JSON_CODEC(InspectionFinding);

struct SourcePackageView {
  std::string relative_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;

  bool operator==(const SourcePackageView&) const = default;
};
KIV_JSON_CODEC(SourcePackageView);

enum class Plannability : std::uint8_t { Plannable, NeedsAttention, NotPlannable };
KIV_JSON_CODEC(Plannability);

struct InspectionDocument {
  std::string inspection_id;
  std::string inspected_at;
  std::string display_name;
  std::string source_fingerprint;
  std::string risk_fingerprint;
  std::vector<SourcePackageView> packages;
  std::vector<InspectionFinding> findings;
  Plannability plannability = Plannability::NotPlannable;

  bool operator==(const InspectionDocument&) const = default;
};
KIV_JSON_CODEC(InspectionDocument);

struct PlanDocument {
  std::string plan_id;
  std::uint64_t revision = 0;
  std::string inspection_id;
  MaterialEntryMode mode = MaterialEntryMode::DirectUnityPackage;
  std::string project_id;
  std::string project_fingerprint;
  std::vector<std::string> stages;
  bool risk_decision_required = false;
  std::vector<InspectionFinding> risks;
  std::vector<json::Value> diffs;  // free values; always empty as built here
  std::optional<std::uint64_t> estimated_duration_ms;
};
KIV_JSON_CODEC(PlanDocument);

struct MaterialTaskResult {
  std::string plan_id;
  std::string status;  // "succeeded", "cancelled" or "failed"
  std::optional<std::string> error_code;
  std::string rollback;  // "not_needed", "restored" or "failed"
  std::optional<std::string> build_record_id;
  bool replayed = false;

  bool operator==(const MaterialTaskResult&) const = default;
};
KIV_JSON_CODEC(MaterialTaskResult);

}  // namespace kiv::orchestrator
