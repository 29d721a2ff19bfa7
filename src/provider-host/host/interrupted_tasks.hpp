// Tasks that a process ended before they did. Every task with a worker of
// its own (a task runtime's, a production job) or stepped by the frame loop
// (a demo task) stops with the process that ran it; none is resumed. The
// start-up closes those an earlier process left live, and a cancellation
// request for one that start-up could not close ends it. The front end's
// own tasks (sync runs, download batches, browser downloads) and interrupted
// removals, which their inspection and resolution settle, are left alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::provider_host {

// Whether an unfinished task of this id ends with its process: a task
// runtime's generated id ("task-"), a production job ("prod-"), a source
// reconciliation or a demo task ("demo-").
bool is_closed_at_start(std::string_view task_id);

// The completion that closes an interrupted task found in `state`: queued or
// preparing ends cancelled without an error; running, waiting for input or
// paused ends failed with "kiv.task.interrupted" under `correlation_id`.
orchestrator::TaskUpdate interrupted_task_completion(orchestrator::TaskState state,
                                                     const std::string& correlation_id);

// Closes the tasks of `is_closed_at_start` that are live in the store and
// were unfinished at start, except the removals. A task that cannot be
// closed (it changed meanwhile, or its write fails) is left as it is.
orchestrator::StoreResult<void> close_interrupted_tasks(
    orchestrator::TaskStore& store, const orchestrator::Clock& clock,
    const std::unordered_set<std::string>& unfinished_at_start);

// Ends, as cancelled, the task `task_id` when an earlier process left it
// live and no worker of this process runs it (it was unfinished at start and
// is no demo task, which its next step ends, nor a removal). Returns the
// completion's event, or none when the task is not such a task.
orchestrator::StoreResult<std::optional<orchestrator::TaskEvent>> end_task_left_by_earlier_process(
    orchestrator::TaskStore& store, const orchestrator::Clock& clock,
    const std::unordered_set<std::string>& unfinished_at_start, std::string_view task_id);

}  // namespace kiv::provider_host
