// How a production job records its work on its line. A job runs on its
// task's worker thread with its own copy of the line: it opens each step
// with `begin_recorded_step` (which saves the line and reports the step to
// the task), hands Unity work inside a step a `UnityStepContext`, and ends
// with `finish_production_task_on_run` exactly once, which closes the
// running step with the outcome, records a failure on the line and saves it.
//
// Line outcomes set at the end: the job's own phase on success; "failed"
// with the failure text in `error` and on the last step; for a cancellation
// "stopped" once sources were prepared, else "cancelled" with the error's
// code in `error`.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"

namespace kiv::orchestrator {

class ProductionService;

// Claims the line for the task before a job's first step: the task's id,
// phase "assembling", and no error or recovery left from earlier work. In
// memory; the first step saves it.
void claim_line_for_job(ProductionRun& run, const TaskContext& task);

// Refuses with the cancellation error (line unchanged) when the task must
// stop; else closes a running last step as "succeeded", appends the new
// running step (both with one time), saves the line and reports the step's
// progress payload to the task. A failed save is returned; the line in
// memory keeps the new step.
Result<void, AppErrorV1> begin_recorded_step(const ProductionService& service, ProductionRun& run, TaskContext& task,
                                             std::string_view key, std::string_view name);

// The Unity step context of the line's last step. A line without steps is a
// programming error (fatal).
UnityStepContext bind_unity_step_to_current_step(const ProductionService& service, const ProductionRun& run,
                                                 TaskContext& task);

// The failure text a line records: the code, then " — " and each text
// parameter as "name: value" in name order, joined by "; " (the code alone
// when no text parameter exists).
std::string format_production_failure_text(const AppErrorV1& error);

// Ends the job on the line (see above) and saves it. Returns success, the
// job's error, or — when that final save fails — the save's error.
Result<void, AppErrorV1> finish_production_task_on_run(const ProductionService& service, ProductionRun& run,
                                                       Result<void, AppErrorV1> outcome);

}  // namespace kiv::orchestrator
