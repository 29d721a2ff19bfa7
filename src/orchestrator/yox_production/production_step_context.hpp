// The production step that runs a piece of Unity work, as the work-project
// adapter sees it: the step's key, where its Unity progress goes, and
// whether its task must stop. The line engine gives a `UnityStepContext`;
// tests give their own. Called from the thread that waits for Unity.
#pragma once

#include <string>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/records/unity_progress.hpp"

namespace kiv::orchestrator {

class ProductionStepContext {
 public:
  virtual ~ProductionStepContext() = default;
  virtual std::string step_key() const = 0;
  virtual void report_unity_progress(const UnityProgress& progress) = 0;
  virtual bool is_work_project_task_cancelled() = 0;
  // The task runtime's cancelled error for this step.
  virtual AppErrorV1 task_cancelled_error() = 0;
};

}  // namespace kiv::orchestrator
