/*
 * Settles stored tasks whose process ended before they did, by two paths with the same filters:
 * the id's prefix, membership in the unfinished-at-start set, a state that is not terminal, and
 * not being a removal. The start-up path walks the live tasks and closes each as cancelled or
 * failed. The request path handles one task id, leaves demo tasks out as well, and hands the
 * resulting event to its caller.
 */
#include "provider-host/host/interrupted_tasks.hpp"

#include <utility>

#include "acquisition/library_download/source_reconcile.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/time/task_id.hpp"

namespace kiv::provider_host {

namespace detail_interrupted_tasks {

// A removal's id can pass is_closed_at_start like any other, so both callers also need this set,
// read from the idempotency keys stored for the remove-files command. Several keys that name one
// task give one entry.
orchestrator::StoreResult<std::unordered_set<std::string>> removal_task_ids(orchestrator::TaskStore& store) {
  KIV_TRY(auto rows, orchestrator::list_idempotency_keys_for_command(store, acquisition::removal::kRemoveFilesCommand));
  std::unordered_set<std::string> ids;
  for (auto& row : rows) ids.insert(std::move(row.task_id));
  return ids;
}

}  // namespace detail_interrupted_tasks

bool is_closed_at_start(std::string_view task_id) {
  return task_id.starts_with("task-") || task_id.starts_with(orchestrator::kProductionTaskIdPrefix) ||
         task_id.starts_with(orchestrator::kDemoTaskIdPrefix) ||
         task_id.starts_with(acquisition::library_download::kReconcileTaskPrefix);
}

orchestrator::TaskUpdate interrupted_task_completion(orchestrator::TaskState state, const std::string& correlation_id) {
  using orchestrator::TaskState;
  orchestrator::TaskUpdate::Complete complete;
  if (state == TaskState::Queued || state == TaskState::Preparing) {
    complete.state = TaskState::Cancelled;
  } else {
    // Every state but the two above lands here, terminal ones included, so a caller has to rule
    // those out with is_terminal first.
    complete.state = TaskState::Failed;
    auto error = orchestrator::new_app_error_with_correlation(
        "kiv.task.interrupted", orchestrator::ErrorCategory::ExternalFailure, "errors.task.interrupted",
        correlation_id);
    error.recoverable = true;
    complete.error = std::move(error);
  }
  return orchestrator::TaskUpdate{std::move(complete)};
}

orchestrator::StoreResult<void> close_interrupted_tasks(orchestrator::TaskStore& store,
                                                        const orchestrator::Clock& clock,
                                                        const std::unordered_set<std::string>& unfinished_at_start) {
  KIV_TRY(auto tasks, orchestrator::list_live_stored_tasks(store));
  // Read before the first task is closed: when the removals cannot be listed, the error returns
  // with no task changed, instead of a removal being closed as a plain task.
  KIV_TRY(const auto removals, detail_interrupted_tasks::removal_task_ids(store));
  for (const auto& task : tasks) {
    if (!is_closed_at_start(task.task_id) || orchestrator::is_terminal(task.state)) continue;
    // A live task outside the set may have been started by this process, and closing it would end
    // work that still runs.
    if (!unfinished_at_start.contains(task.task_id)) continue;
    if (removals.contains(task.task_id)) continue;
    // A task that changed meanwhile (a revision conflict) stays as it is.
    (void)orchestrator::update_stored_task_at_current_revision(
        store, clock, task.task_id, interrupted_task_completion(task.state, task.correlation_id));
  }
  return ok;
}

orchestrator::StoreResult<std::optional<orchestrator::TaskEvent>> end_task_left_by_earlier_process(
    orchestrator::TaskStore& store, const orchestrator::Clock& clock,
    const std::unordered_set<std::string>& unfinished_at_start, std::string_view task_id) {
  using Event = std::optional<orchestrator::TaskEvent>;
  // Both tests need only the id, so a request for a task of this process returns without reading
  // the store.
  if (!unfinished_at_start.contains(std::string(task_id)) || !is_closed_at_start(task_id)) return Event();
  if (task_id.starts_with(orchestrator::kDemoTaskIdPrefix)) return Event();
  KIV_TRY(const std::optional<orchestrator::StoredTask> task, orchestrator::read_stored_task(store, task_id));
  // An unknown id and a task that has ended since start both give an empty result, not an error.
  if (!task || orchestrator::is_terminal(task->state)) return Event();
  KIV_TRY(const auto removals, detail_interrupted_tasks::removal_task_ids(store));
  if (removals.contains(task->task_id)) return Event();
  orchestrator::TaskUpdate::Complete complete;
  // Cancelled whatever the state was: a task left running ends failed at start-up, but cancelled
  // without an error here.
  complete.state = orchestrator::TaskState::Cancelled;
  return orchestrator::update_stored_task_at_current_revision(store, clock, task_id,
                                                              orchestrator::TaskUpdate{std::move(complete)});
}

}  // namespace kiv::provider_host
