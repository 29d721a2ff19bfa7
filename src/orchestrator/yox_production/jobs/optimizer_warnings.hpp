// The optimizer members of a line's facts: the one warning the engine keeps
// while Avatar Optimizer is on and the Avatar shows signs of parameters
// driven from outside (OSC gimmicks, face tracking), and the strict check of
// the optimizer warnings and report the editor bridge puts into a result.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kOscGimmickWarning = "osc_gimmick_possible";

// Sets or removes "optimizerWarnings" in the line's result facts. Without an
// optimizer state the optimizer counts as on exactly when the warning is
// already there, so such a line never gains a new warning. Facts that are not
// an object are left alone. Never fails.
void update_osc_gimmick_optimizer_warning(ProductionRun& line);

// Checks "optimizerWarnings" and "optimizerReport" of a result's facts and
// normalises them in place: an empty warnings array and a "not_run" report
// that was not required are removed. `report_required` is true when the
// command ran the optimizer. Failures are receipt_invalid; a removal made
// before a failure stays.
Result<void, AppErrorV1> parse_optimizer_warnings(json::Value& facts, bool report_required);

}  // namespace kiv::orchestrator
