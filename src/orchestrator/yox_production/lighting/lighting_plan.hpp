// The lighting plan of a finished line: the analysis bound to the line's
// exact state by its digest, the review the front end shows, and the choice
// of reviewed entries an apply is allowed to write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lighting/lighting.hpp"

namespace kiv::orchestrator {

class ProductionService;

struct LightingPlan {
  LightingAnalysis analysis;
  std::string plan_digest;  // 64 lower-case hex digits
};

// Requires the phase "succeeded" (result_not_ready), the material use facts,
// an unchanged work project (project_drift) and readable materials; binds
// the analysis to the current fingerprint with the plan digest.
Result<LightingPlan, AppErrorV1> analyze_line_lighting(const ProductionService& service, const ProductionRun& line);

// {"schemaVersion","runId","planDigest","reference","referenceReason",
// "entries","skipped"} in that order.
json::Value lighting_plan_review_json(std::string_view run_id, const LightingPlan& plan);
Result<json::Value, AppErrorV1> build_lighting_limits_review(const ProductionService& service,
                                                             std::string_view run_id);

// The plan's entries for `materials`, in the given order: each named once
// (materials_invalid "Name each material once."), each a plan entry
// ("<material> is not a reviewed lighting entry."), at least one. Each
// chosen proposed pair must be a bounded JSON number, since it is written
// into the outfit's material file (material_invalid "A recorded lighting
// value is malformed: <material>").
Result<std::vector<LightingEntry>, AppErrorV1> choose_reviewed_lighting_entries(
    const LightingPlan& plan, const std::vector<std::string>& materials);

}  // namespace kiv::orchestrator
