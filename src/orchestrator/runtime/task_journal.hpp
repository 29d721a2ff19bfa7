// The task journal: how the runtime writes one change of a task to the store
// and tells its subscribers. Used by every task operation of the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_entry.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::orchestrator {

class TaskRuntime;

// Writes `update` to the store at `expected_revision`; the stored event is
// not needed (a cancellation request the store finds redundant is success).
StoreResult<void> persist_task_change(TaskRuntime& runtime, std::string_view task_id,
                                      std::uint64_t expected_revision, std::string_view at,
                                      const TaskUpdate& update);

// Writes `update` at the entry's revision. Called with the journal lock
// held and the tasks lock not held: the write holds up no reader of the
// runtime's tasks. A revision conflict caused by exactly one cancellation
// request written directly in the store (store one revision ahead, same
// state, its cancel flag set and the entry's clear) is absorbed: the entry
// adopts the stored revision and the flag (under the tasks lock), and the
// write is tried once more. On success the caller advances the entry's
// revision by one and announces the change, under the tasks lock; on
// failure it marks the entry journal failed, still advances the revision, and
// calls notify_task_persistence_failed.
StoreResult<void> journal_task_change(TaskRuntime& runtime, std::string_view task_id,
                                      TaskEntry& entry, std::string_view at,
                                      const TaskUpdate& update);

// Sends a copy of `event` to every subscriber, in registration order;
// subscribers whose receiver is gone are dropped from the list. Never takes
// the tasks lock.
void notify_task_subscribers(TaskRuntime& runtime, TaskEvent event);

// Announces (only in memory) that a change of the task could not be written:
// a persistence-failed event whose payload is journal_write_failed_error's
// JSON, stamped with the clock's current time.
void notify_task_persistence_failed(TaskRuntime& runtime, std::string_view task_id,
                                    TaskState state, std::uint64_t revision,
                                    const std::string& correlation_id);

// "kiv.task.journal_write_failed" for the task ("corr-" + task id); the store
// error's text is deliberately not reported.
AppErrorV1 journal_write_failed_error(std::string_view task_id, TaskStoreError error);

}  // namespace kiv::orchestrator
