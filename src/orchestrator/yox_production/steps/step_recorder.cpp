/*
 * Carries a job's progress onto its line, from claiming it to the final save. Each new step closes
 * the one before it, is saved with the line and is then reported to the task. At the end the job's
 * outcome is translated into the state of the last step and the line's phase and error, and the
 * line is saved once more. The job's own error still goes back to the caller after that save.
 */
#include "orchestrator/yox_production/steps/step_recorder.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/line_filters.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"

namespace kiv::orchestrator {

void claim_line_for_job(ProductionRun& run, const TaskContext& task) {
  run.task_id = task.task_id;
  run.phase = "assembling";
  run.error.reset();
  run.recovery.reset();
}

Result<void, AppErrorV1> begin_recorded_step(const ProductionService& service, ProductionRun& run, TaskContext& task,
                                             std::string_view key, std::string_view name) {
  // Asked before anything is changed, so a cancelled job leaves the earlier step "running" for the
  // finishing call to mark as "stopped".
  if (is_task_cancellation_requested(task)) return Err(production_cancelled_error());
  const std::string now = service.now_text();
  // Has to run before the new step is appended: it acts on the last step, and would otherwise
  // close the one just opened.
  close_running_last_step(run.steps, "succeeded", now);
  ProductionStep step;
  step.key = std::string(key);
  step.name = std::string(name);
  step.state = "running";
  step.started_at = now;
  run.steps.push_back(std::move(step));
  // A failed save returns here, so the task is not told of a step that was not stored.
  KIV_TRY_VOID(save_production_run(service, run));
  report_task_progress(task, build_production_step_progress(run.run_id, run.steps.back()));
  return ok;
}

UnityStepContext bind_unity_step_to_current_step(const ProductionService& service, const ProductionRun& run,
                                                 TaskContext& task) {
  // Taking the last element of an empty list is undefined behaviour, so this stops first.
  if (run.steps.empty()) fatal("a Unity step runs inside a recorded step");
  return UnityStepContext(service, task, run.run_id, run.steps.back());
}

std::string format_production_failure_text(const AppErrorV1& error) {
  std::string text = error.code;
  // Both an error without parameters and one whose parameters yield no text end as the bare code,
  // with no dangling dash.
  if (!error.params) return text;
  const std::vector<std::string> params = format_text_error_params(*error.params);
  if (params.empty()) return text;
  text += " \u2014 ";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) text += "; ";
    text += params[i];
  }
  return text;
}

Result<void, AppErrorV1> finish_production_task_on_run(const ProductionService& service, ProductionRun& run,
                                                       Result<void, AppErrorV1> outcome) {
  // Success leaves the phase alone, so the job must have set its final phase before this call. The
  // stills are stored before the save, so that whatever this records on the line is written with
  // it.
  if (outcome) {
    close_running_last_step(run.steps, "succeeded", service.now_text());
    if (const ProductionStepRunners* steps = service.steps()) steps->store_line_stills(service, run);
    return save_production_run(service, run);
  }
  AppErrorV1 error = std::move(outcome).error();
  if (error.category == ErrorCategory::Cancelled) {
    close_running_last_step(run.steps, "stopped", service.now_text());
    // Prepared sources decide between the two endings: a job cancelled with one source on the line
    // ends as "stopped" with no error, and one cancelled with none ends as "cancelled" with the
    // code.
    if (!run.sources.empty()) {
      run.phase = "stopped";
      run.error.reset();
    } else {
      run.phase = "cancelled";
      run.error = error.code;
    }
  } else {
    const std::string text = format_production_failure_text(error);
    close_running_last_step(run.steps, "failed", service.now_text());
    // The closing call above touches only a running step. This marks the last step as failed even
    // if it had already been closed, and in that case its earlier end time stays.
    if (!run.steps.empty()) {
      run.steps.back().state = "failed";
      run.steps.back().detail = text;
    }
    run.phase = "failed";
    run.error = text;
  }
  // When this save fails, its error is returned in place of the job's, though the line in memory
  // already holds the outcome.
  KIV_TRY_VOID(save_production_run(service, run));
  return Err(std::move(error));
}

}  // namespace kiv::orchestrator
