// The task-progress payload of a line's recorded step: what the step
// recorder reports when a step opens, and what Unity runs and the material
// import extend with their own members.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"

namespace kiv::orchestrator {

// {"operation": "yox.production", "runId", "step", "name", "startedAt"}
// ("startedAt" empty when the step has no start time).
json::Value build_production_step_progress(std::string_view run_id, const ProductionStep& step);

}  // namespace kiv::orchestrator
