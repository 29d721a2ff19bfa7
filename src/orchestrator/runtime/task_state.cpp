// The state machine of a task after acceptance: state changes, progress,
// completion, the cancellation question and requests, and the warnings flag.
//
// Every change follows one pattern under the journal lock: read the entry
// (under the tasks lock) and write the change through the journal (without
// it); then, under the tasks lock, on success advance the entry and
// announce the change; on failure mark the entry journal failed, advance its
// revision (it is now one ahead of the store) and announce the persistence
// failure. A reader of the entries (a snapshot) so never waits for a store
// write, and sees each change with its announcement.
#include <utility>

#include "common/checked_lock.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "orchestrator/runtime/task_journal.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/runtime/task_runtime_state.hpp"
#include "orchestrator/sqlite_task_store/task_notes.hpp"

namespace kiv::orchestrator {

namespace {

TaskEntry* find_entry(TaskRuntime& runtime, std::string_view task_id) {
  const auto found = runtime.tasks.find(std::string(task_id));
  return found == runtime.tasks.end() ? nullptr : &found->second;
}

// The entry of `task_id` (entries never move), found under the tasks lock;
// called with the journal lock held, whose holder may read its fields.
TaskEntry* find_entry_for_change(TaskRuntime& runtime, std::string_view task_id) {
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  return find_entry(runtime, task_id);
}

// The failure half of the pattern; called with the journal lock held.
void mark_journal_failed(TaskRuntime& runtime, const std::string& task_id, TaskEntry& entry) {
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  entry.journal_failed = true;
  entry.revision += 1;
  notify_task_persistence_failed(runtime, task_id, entry.state, entry.revision,
                                 entry.correlation_id);
}

}  // namespace

Result<void, AppErrorV1> transition_task_state(TaskContext& context, TaskState target) {
  TaskRuntime& runtime = *context.runtime;
  std::string at = runtime.now();
  common::CheckedLock journal(runtime.journal_mutex, kJournalPoisoned);
  TaskEntry* entry = find_entry_for_change(runtime, context.task_id);
  if (!entry) return Err(task_errors::unknown_task(context.task_id));
  // The store never accepts a state change into a terminal state; asking for
  // one here is refused up front instead of failing the task's journal.
  if (is_terminal(target) || !is_allowed_task_transition(entry->state, target)) {
    return Err(task_errors::invalid_transition(context.task_id, entry->state, target));
  }
  if (entry->journal_failed) return Err(task_errors::journal_failed_before(context.task_id, false));

  const TaskUpdate update{TaskUpdate::StateChange{json::Value(), target}};
  if (auto written = journal_task_change(runtime, context.task_id, *entry, at, update); !written) {
    mark_journal_failed(runtime, context.task_id, *entry);
    return Err(journal_write_failed_error(context.task_id, std::move(written).error()));
  }
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  entry->revision += 1;
  entry->state = target;
  TaskEvent event = entry_event(context.task_id, *entry, std::move(at),
                                TaskEventKind::StateChanged, json::Value());
  notify_task_subscribers(runtime, std::move(event));
  return {};
}

void complete_task(TaskContext& context, TaskState final_state, std::optional<AppErrorV1> error,
                   std::optional<json::Value> result) {
  TaskRuntime& runtime = *context.runtime;
  std::string at = runtime.now();
  common::CheckedLock journal(runtime.journal_mutex, kJournalPoisoned);
  TaskEntry* entry = find_entry_for_change(runtime, context.task_id);
  if (!entry || entry->journal_failed || !is_terminal(final_state) ||
      !is_allowed_task_transition(entry->state, final_state)) {
    return;
  }
  json::Value payload;
  if (error) {
    payload = app_error_to_json_value(*error);
  } else if (result) {
    payload = *result;
  }
  const TaskUpdate update{TaskUpdate::Complete{std::move(error), std::move(result), final_state}};
  if (!journal_task_change(runtime, context.task_id, *entry, at, update)) {
    mark_journal_failed(runtime, context.task_id, *entry);
    return;
  }
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  entry->revision += 1;
  entry->state = final_state;
  // Announced before the tasks lock is released, so nobody sees the task
  // finished before its completion event is queued.
  notify_task_subscribers(runtime, entry_event(context.task_id, *entry, std::move(at),
                                               TaskEventKind::Completed, std::move(payload)));
}

void report_task_progress(TaskContext& context, json::Value payload) {
  TaskRuntime& runtime = *context.runtime;
  std::string at = runtime.now();
  common::CheckedLock journal(runtime.journal_mutex, kJournalPoisoned);
  TaskEntry* entry = find_entry_for_change(runtime, context.task_id);
  if (!entry || is_terminal(entry->state) || entry->journal_failed) return;
  const TaskUpdate update{TaskUpdate::Progress{payload}};
  if (!journal_task_change(runtime, context.task_id, *entry, at, update)) {
    mark_journal_failed(runtime, context.task_id, *entry);
    return;
  }
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  entry->revision += 1;
  TaskEvent event = entry_event(context.task_id, *entry, std::move(at), TaskEventKind::Progress,
                                std::move(payload));
  notify_task_subscribers(runtime, std::move(event));
}

std::optional<std::string> keep_task_note(TaskContext& context, std::string_view topic, std::string_view text) {
  auto written = write_task_note(*context.runtime->store, topic, context.task_id, text);
  if (!written) return written.error().to_string();
  return std::nullopt;
}

void drop_task_note(TaskContext& context, std::string_view topic) {
  (void)delete_task_note(*context.runtime->store, topic, context.task_id);
}

bool is_task_cancellation_requested(TaskContext& context) {
  TaskRuntime& runtime = *context.runtime;
  {
    // Under the journal lock no change of this runtime is half written: a
    // stored revision ahead of the entry is another writer's.
    common::CheckedLock journal(runtime.journal_mutex, kJournalPoisoned);
    auto stored = read_stored_task(*runtime.store, context.task_id);
    if (!stored || !*stored) return true;
    // A newer stored revision means the store changed behind this runtime:
    // a cancellation request written directly in the store.
    const StoredTask& row = **stored;
    common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
    TaskEntry* entry = find_entry(runtime, context.task_id);
    if (entry && row.revision > entry->revision) {
      entry->revision = row.revision;
      entry->state = row.state;
      if (row.cancel_requested) entry->cancel_requested.exchange(true);
    }
  }
  const std::optional<TaskSnapshot> snapshot = read_task_snapshot(runtime, context.task_id);
  if (!snapshot) return true;
  return snapshot->cancellation_requested || snapshot->recovery_required;
}

Result<void, AppErrorV1> fail_if_task_cancelled(TaskContext& context, std::string correlation_id) {
  if (is_task_cancellation_requested(context)) {
    return Err(task_errors::cancelled(std::move(correlation_id)));
  }
  return {};
}

void mark_task_succeeded_with_warnings(TaskContext& context) {
  TaskRuntime& runtime = *context.runtime;
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  TaskEntry* entry = find_entry(runtime, context.task_id);
  if (entry && !is_terminal(entry->state) && !entry->journal_failed) {
    entry->has_warnings.exchange(true);
  }
}

Result<void, AppErrorV1> request_task_cancellation(TaskRuntime& runtime, std::string_view task_id) {
  std::string at = runtime.now();
  const std::string id(task_id);
  common::CheckedLock journal(runtime.journal_mutex, kJournalPoisoned);
  TaskEntry* entry = find_entry_for_change(runtime, id);
  if (!entry) return Err(task_errors::unknown_task(id));
  if (is_terminal(entry->state)) return {};
  if (entry->journal_failed) return Err(task_errors::journal_failed_before(id, true));
  if (entry->cancel_requested.load()) return {};

  const TaskUpdate update{TaskUpdate::CancelRequest{json::Value()}};
  if (auto written = journal_task_change(runtime, id, *entry, at, update); !written) {
    mark_journal_failed(runtime, id, *entry);
    return Err(journal_write_failed_error(id, std::move(written).error()));
  }
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  entry->cancel_requested.exchange(true);
  entry->revision += 1;
  TaskEvent event = entry_event(id, *entry, std::move(at), TaskEventKind::CancelRequested,
                                json::Value());
  notify_task_subscribers(runtime, std::move(event));
  return {};
}

}  // namespace kiv::orchestrator
