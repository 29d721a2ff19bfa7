#include "orchestrator/runtime/task_journal.hpp"

#include <utility>

#include "common/checked_lock.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "orchestrator/runtime/task_runtime_state.hpp"

namespace kiv::orchestrator {

StoreResult<void> persist_task_change(TaskRuntime& runtime, std::string_view task_id,
                                      std::uint64_t expected_revision, std::string_view at,
                                      const TaskUpdate& update) {
  KIV_TRY_VOID(update_stored_task_state(*runtime.store, task_id, expected_revision, at, update));
  return {};
}

StoreResult<void> journal_task_change(TaskRuntime& runtime, std::string_view task_id,
                                      TaskEntry& entry, std::string_view at,
                                      const TaskUpdate& update) {
  const std::uint64_t expected = entry.revision;
  auto written = persist_task_change(runtime, task_id, expected, at, update);
  if (written || !written.error().is<TaskStoreError::RevisionConflict>()) return written;

  auto stored = read_stored_task(*runtime.store, task_id);
  if (!stored) return Err(std::move(stored).error());
  if (!*stored) return written;
  const StoredTask& row = **stored;
  // Exactly one foreign change: a cancellation request recorded directly in
  // the store while this runtime held the task at `expected`.
  const bool one_store_side_cancellation = row.revision == expected + 1 &&
                                           row.state == entry.state && row.cancel_requested &&
                                           !entry.cancel_requested.load();
  if (!one_store_side_cancellation) return written;
  {
    common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
    entry.revision = row.revision;
    entry.cancel_requested.exchange(true);
  }
  return persist_task_change(runtime, task_id, row.revision, at, update);
}

void notify_task_subscribers(TaskRuntime& runtime, TaskEvent event) {
  common::CheckedLock lock(runtime.subscribers_mutex, kSubscribersPoisoned);
  auto& subscribers = runtime.subscribers;
  for (auto it = subscribers.begin(); it != subscribers.end();) {
    if (it->send(event)) {
      ++it;
    } else {
      it = subscribers.erase(it);
    }
  }
}

void notify_task_persistence_failed(TaskRuntime& runtime, std::string_view task_id,
                                    TaskState state, std::uint64_t revision,
                                    const std::string& correlation_id) {
  const AppErrorV1 error = task_errors::journal_write_failed(task_id);
  TaskEvent event;
  event.task_id = std::string(task_id);
  event.occurred_at = runtime.now();
  event.correlation_id = correlation_id;
  event.payload = app_error_to_json_value(error);
  event.revision = revision;
  event.kind = TaskEventKind::PersistenceFailed;
  event.state = state;
  notify_task_subscribers(runtime, std::move(event));
}

AppErrorV1 journal_write_failed_error(std::string_view task_id, TaskStoreError error) {
  (void)error;
  return task_errors::journal_write_failed(task_id);
}

}  // namespace kiv::orchestrator
