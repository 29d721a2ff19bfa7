// The context through which Unity work inside a recorded step reports its
// progress and sees its task's cancellation. Made for the line's current
// step by `bind_unity_step_to_current_step` and handed to the adapter's
// bridge runs of the same job.
//
// Every progress goes into the service's progress table at once (the line
// view shows the latest, until the context ends); the task hears of it only when the stage changes,
// when a count changes after at least a second, or when only the activity
// time changes after at least 15 seconds, so a chatty Unity log does not
// flood the task journal.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/line_lookups.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::chrono::seconds kUnityCountReportInterval{1};
inline constexpr std::chrono::seconds kUnityActivityReportInterval{15};

class UnityStepContext final : public ProductionStepContext {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  // `service` must outlive the context. `now` replaces the monotonic clock
  // of the report intervals (tests).
  UnityStepContext(const ProductionService& service, TaskContext task, std::string run_id, ProductionStep step,
                   SteadyNow now = {});
  UnityStepContext(const UnityStepContext&) = delete;
  UnityStepContext& operator=(const UnityStepContext&) = delete;

  const std::string& run_id() const { return run_id_; }
  const ProductionStep& step() const { return step_; }

  std::string step_key() const override { return step_.key; }
  void report_unity_progress(const UnityProgress& progress) override;
  bool is_work_project_task_cancelled() override;
  // "kiv.task.cancelled", category cancelled, correlation "yox-production",
  // recoverable.
  AppErrorV1 task_cancelled_error() override;

 private:
  const ProductionService* service_;
  TaskContext task_;
  std::string run_id_;
  ProductionStep step_;
  SteadyNow now_;
  // Removes the line's progress entry when the Unity run's context ends.
  ProductionProgressTable::Release progress_entry_;

  std::mutex last_report_mutex_;
  std::optional<UnityProgress> last_reported_;
  std::chrono::steady_clock::time_point last_reported_at_{};
};

// The task runtime's cancellation error as the production jobs give it.
AppErrorV1 production_cancelled_error();

}  // namespace kiv::orchestrator
