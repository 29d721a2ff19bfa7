// Opening a finished line's work project in the Unity Editor so the creator
// can use the VRChat SDK there, after the hand-off gate (a succeeded line
// whose Editor is still the adapter's current one).
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::orchestrator {

class ProductionService;

// The gate's refusal comes before the line is read or any Editor starts;
// otherwise the adapter's open result, or its error.
Result<json::Value, AppErrorV1> open_line_for_sdk_handoff(const ProductionService& service, std::string_view run_id,
                                                          TaskContext& task);

}  // namespace kiv::orchestrator
