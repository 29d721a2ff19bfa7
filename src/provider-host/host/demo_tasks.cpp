/*
 * Moves stored demo tasks along without a worker: a function without side effects picks the next
 * update from a task's state, and the caller writes it to the store and gathers the resulting
 * events. Progress lives in the store alone, so nothing is kept here between calls.
 */
#include "provider-host/host/demo_tasks.hpp"

#include <optional>
#include <utility>

#include "orchestrator/time/task_id.hpp"

namespace kiv::provider_host {

namespace {

using orchestrator::StoredTask;
using orchestrator::TaskState;
using orchestrator::TaskUpdate;

std::optional<TaskUpdate> demo_step(const StoredTask& task) {
  switch (task.state) {
    case TaskState::Queued:
      return TaskUpdate{TaskUpdate::StateChange{json::Value::object(), TaskState::Preparing}};
    case TaskState::Preparing:
      return TaskUpdate{TaskUpdate::StateChange{json::Value::object(), TaskState::Running}};
    case TaskState::Running:
      // A cancellation takes effect only in this state: requested while the task is queued, it
      // still needs three calls, to preparing, to running and then to cancelled.
      if (!task.cancel_requested) return std::nullopt;
      return TaskUpdate{TaskUpdate::Complete{std::nullopt, std::nullopt, TaskState::Cancelled}};
    default:
      return std::nullopt;
  }
}

}  // namespace

orchestrator::StoreResult<std::vector<orchestrator::TaskEvent>> advance_demo_tasks(
    HostState& state) {
  const std::string_view prefix = orchestrator::kDemoTaskIdPrefix;
  KIV_TRY(std::vector<StoredTask> tasks,
          orchestrator::list_live_stored_tasks_with_id_prefix(*state.task_store, prefix));
  std::vector<orchestrator::TaskEvent> events;
  for (const StoredTask& task : tasks) {
    if (!task.task_id.starts_with(prefix)) continue;
    // Chosen from the listed copy, so a task moves at most one state per call.
    const std::optional<TaskUpdate> step = demo_step(task);
    if (!step) continue;
    const std::string now = state.clock->format_now_rfc3339_millis();
    KIV_TRY(std::optional<orchestrator::TaskEvent> event,
            orchestrator::update_stored_task_state(*state.task_store, task.task_id,
                                                   task.revision, now, *step));
    if (event) events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace kiv::provider_host
