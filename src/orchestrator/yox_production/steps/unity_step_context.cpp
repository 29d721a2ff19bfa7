/*
 * Hands each Unity progress to the service's progress table and passes a thinned selection of them
 * on to the task. The last progress told to the task and its time are the shared state, guarded by
 * one mutex. Cancellation is read from the same task that receives the progress.
 */
#include "orchestrator/yox_production/steps/unity_step_context.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"

namespace kiv::orchestrator {

AppErrorV1 production_cancelled_error() {
  AppErrorV1 error = new_app_error("kiv.task.cancelled", ErrorCategory::Cancelled, "errors.task.cancelled",
                                   std::string(kYoxProductionCorrelationId));
  error.recoverable = true;
  return error;
}

// The progress entry is built from the member run_id_, since the parameter has been moved from;
// run_id_ must therefore stay declared before progress_entry_. An empty `now` falls back to the
// steady clock.
UnityStepContext::UnityStepContext(const ProductionService& service, TaskContext task, std::string run_id,
                                   ProductionStep step, SteadyNow now)
    : service_(&service),
      task_(std::move(task)),
      run_id_(std::move(run_id)),
      step_(std::move(step)),
      now_(now ? std::move(now) : SteadyNow([] { return std::chrono::steady_clock::now(); })),
      progress_entry_(service.progress(), run_id_) {}

void UnityStepContext::report_unity_progress(const UnityProgress& progress) {
  service_->progress().report(run_id_, progress);
  const auto now = now_();
  {
    // Held over both the decision and the update, so two threads cannot both pass on the same
    // interval. It is released before the task is told.
    std::lock_guard lock(last_report_mutex_);
    bool tell = false;
    if (!last_reported_ || last_reported_->stage != progress.stage) {
      tell = true;
    } else {
      const auto since = now - last_reported_at_;
      const bool counts_changed =
          last_reported_->current != progress.current || last_reported_->total != progress.total;
      // Compares with the last progress told, not the last received. If 3 was told, a 4 after 0.4
      // s is dropped, and a 5 after 1.0 s still differs from 3 and goes out. A dropped progress is
      // not sent later by itself.
      if (counts_changed) {
        tell = since >= kUnityCountReportInterval;
      } else if (last_reported_->last_activity_at != progress.last_activity_at) {
        tell = since >= kUnityActivityReportInterval;
      }
    }
    if (!tell) return;
    last_reported_ = progress;
    last_reported_at_ = now;
  }
  json::Value payload = build_production_step_progress(run_id_, step_);
  payload["unity"] = json::to_value(progress);
  report_task_progress(task_, std::move(payload));
}

bool UnityStepContext::is_work_project_task_cancelled() { return is_task_cancellation_requested(task_); }

AppErrorV1 UnityStepContext::task_cancelled_error() { return production_cancelled_error(); }

}  // namespace kiv::orchestrator
