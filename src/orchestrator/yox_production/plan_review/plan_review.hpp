// The assembly plan a creator reviews before confirming an assembly: which
// prepared sources take part and in which role, the plan digest the
// confirmation must repeat, the Recipe adjustments and saved fits that will
// be applied, the parameter budget and footprint, and the Recipe's
// materials and differences. A read query: nothing is written.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

class ProductionService;

// An outfit whose switch label is only white space has no switch.
AssemblySelection normalize_reviewed_selection(AssemblySelection selection);

// The plan for `selection` on the line `run_id`. A line whose Recipe
// differences include a missing prefab gets the blocked plan
// ("canAssemble" false, no inputs, no check of the selection); otherwise
// the selection must agree with the last inspection and the full plan is
// returned. A line with an opaque face-tracking creator patch is refused.
Result<json::Value, AppErrorV1> review_assembly_plan(const ProductionService& service, std::string_view run_id,
                                                     const AssemblySelection& selection);

}  // namespace kiv::orchestrator
