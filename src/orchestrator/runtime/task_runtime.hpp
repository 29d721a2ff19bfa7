// The task runtime: turns the long-running commands of a service into tasks.
//
// Each service that accepts commands owns one TaskRuntime over the process's
// one TaskStore. Accepting a command gives it a task id, writes the task and
// its "accepted" event to the store, mirrors it in memory, queues it on a
// lane when asked, tells the subscribers and starts one detached thread that
// runs the body (plus a watchdog thread when the command has a time limit).
// Every later change of a task (state, progress, cancellation request,
// completion) is written to the store first; only then does the in-memory
// entry change and do the subscribers hear of it. A failed write of a task
// marks that task "journal failed" (its in-memory revision is then one ahead
// of the store) and is announced as a persistence-failed event; a failed
// acceptance write stops the whole runtime from accepting until restart.
//
// Operations at a glance:
//   routes:   accept_task_command (and the idempotent / laned variants),
//             read_task_snapshot, request_task_cancellation,
//             resolve_task_after_inspection
//   host:     open_task_runtime_with_store, subscribe_task_events,
//             list_task_snapshots_sorted
//   bodies:   report_task_progress, keep_task_note, drop_task_note,
//             is_task_cancellation_requested,
//             fail_if_task_cancelled, mark_task_succeeded_with_warnings
//   runner:   transition_task_state, complete_task (used by the runtime's own
//             task threads; exposed for special drivers and tests)
// All of them may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/runtime/task_lane.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/task_id.hpp"

namespace kiv::orchestrator {

class TaskRuntime;
// Shared by the owning service, the task threads and the task contexts.
using TaskRuntimePtr = std::shared_ptr<TaskRuntime>;

// A time limit of whole seconds and nanoseconds. Limits too large for the
// monotonic clock simply never pass.
struct TaskTimeLimit {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  static TaskTimeLimit from(std::chrono::nanoseconds duration);
  bool operator==(const TaskTimeLimit&) const = default;
};

// What a route hands to an accept operation (consumed by it).
struct TaskCommand {
  // The task id to use instead of one drawn from the id source. An id the
  // runtime already knows is refused as a collision (an idempotent replay
  // of the same request still answers its first receipt).
  std::optional<std::string> task_id;
  // Default: "corr-" followed by the new task id.
  std::optional<std::string> correlation_id;
  // When present a watchdog requests cancellation once it passes, and the
  // task then ends as failed with "kiv.task.timeout".
  std::optional<TaskTimeLimit> time_limit;
  // Dropped unrun when the command is refused or replayed.
  TaskBody body;
};

// Makes a repeated request return the first receipt instead of a new task.
// The fingerprint is computed by the route and compared byte for byte.
struct IdempotencyRequest {
  std::string_view command_kind;     // the method name, e.g. "terms.refreshProduct"
  std::string_view idempotency_key;  // chosen by the front end
  std::string_view request_fingerprint;
};

struct LaneAssignment {
  TaskLanePtr lane;
  std::optional<std::string> run_id;
  bool exclusive = false;
};

// A copy of one task's in-memory entry.
struct TaskSnapshot {
  std::string task_id;
  std::string correlation_id;
  std::uint64_t revision = 0;
  bool cancellation_requested = false;
  // journal_failed, or the task was found unfinished when the runtime was built.
  bool recovery_required = false;
  bool journal_failed = false;
  TaskState state = TaskState::Queued;

  bool operator==(const TaskSnapshot&) const = default;
};

// --- construction, acceptance and lookup ------------------------------------

// Builds a runtime whose task map mirrors every task of the store (unfinished
// ones marked as needing inspection). Fails with the store's error when the
// tasks cannot be listed.
StoreResult<TaskRuntimePtr> open_task_runtime_with_store(TaskStorePtr store,
                                                         std::shared_ptr<Clock> clock,
                                                         std::shared_ptr<TaskIdSource> id_source);

// Accepts a command: the receipt {new task id, revision 1, queued}, or the
// stored first receipt for a repeated idempotent request. Refusals:
// "kiv.task.journal_recovery_required" (this acceptance write or an earlier
// one failed: the runtime refuses every accept from the first failed write
// on), "kiv.task.id_collision", "kiv.task.idempotency_conflict" (same kind
// and key, other fingerprint), "kiv.task.invalid_receipt".
// A replayed or refused command starts nothing and leaves the lane unchanged.
Result<CommandAcceptedV1, AppErrorV1> accept_task_command_core(
    const TaskRuntimePtr& runtime, TaskCommand command,
    const std::optional<IdempotencyRequest>& idempotency, std::optional<LaneAssignment> lane);

Result<CommandAcceptedV1, AppErrorV1> accept_task_command(const TaskRuntimePtr& runtime,
                                                          TaskCommand command);
Result<CommandAcceptedV1, AppErrorV1> accept_idempotent_task_command(
    const TaskRuntimePtr& runtime, TaskCommand command, std::string_view command_kind,
    std::string_view idempotency_key, std::string_view request_fingerprint);
Result<CommandAcceptedV1, AppErrorV1> accept_laned_task_command(const TaskRuntimePtr& runtime,
                                                                TaskCommand command,
                                                                LaneAssignment lane);
Result<CommandAcceptedV1, AppErrorV1> accept_idempotent_laned_task_command(
    const TaskRuntimePtr& runtime, TaskCommand command, LaneAssignment lane,
    std::string_view command_kind, std::string_view idempotency_key,
    std::string_view request_fingerprint);

// Settles a task found unfinished at start-up, once its owner has inspected
// what it left: completes it as cancelled with `outcome` as its result and
// the completed event's payload. Refused with "kiv.task.inspection_conflict"
// unless the task awaits inspection, its journal is sound and the store holds
// it unfinished at `expected_revision`; "kiv.task.journal_write_failed" when
// the store cannot be read or written.
Result<void, AppErrorV1> resolve_task_after_inspection(TaskRuntime& runtime,
                                                       std::string_view task_id,
                                                       std::uint64_t expected_revision,
                                                       json::Value outcome);

// One snapshot per task of the map, by task id in ascending byte order.
std::vector<TaskSnapshot> list_task_snapshots_sorted(TaskRuntime& runtime);

// The task's snapshot; none for an id the runtime does not know.
std::optional<TaskSnapshot> read_task_snapshot(TaskRuntime& runtime, std::string_view task_id);

// The file of the task database the runtime journals to; none for a store
// kept in memory.
std::optional<std::filesystem::path> task_database_file(const TaskRuntime& runtime);

// A new subscription: receives every event the runtime announces from now
// on, in announcement order. Dropping the receiver ends the subscription;
// the channel closes when the runtime is destroyed.
common::Receiver<TaskEvent> subscribe_task_events(TaskRuntime& runtime);

// --- cancellation -----------------------------------------------------------

// Asks a live task to stop: journals the request, sets the task's flag and
// announces it (payload null). Nothing happens for a finished task or one
// already asked. "kiv.task.unknown_task" for an unknown id;
// "kiv.task.journal_write_failed" when the task's journal failed before
// (correlation = the task id) or the write fails now ("corr-" + task id).
Result<void, AppErrorV1> request_task_cancellation(TaskRuntime& runtime, std::string_view task_id);

// --- for task bodies --------------------------------------------------------

// True when the body should stop: cancellation was requested (here or
// directly in the store, which this call picks up), the task's journal
// failed, the task awaits inspection, or the task cannot be read.
bool is_task_cancellation_requested(TaskContext& context);

// "kiv.task.cancelled" (with `correlation_id`) when the body should stop.
Result<void, AppErrorV1> fail_if_task_cancelled(TaskContext& context, std::string correlation_id);

// Journals and announces a progress event with `payload`; dropped for a
// finished task. A failed write marks the task journal failed (see above);
// the body is not told.
void report_task_progress(TaskContext& context, json::Value payload);

// Keeps `text` as the task's note of `topic` for this program's next start
// (task_notes.hpp), in place of the one before: it takes no revision and no
// event, so no subscriber (and no front end) hears of it. The store error's
// text when it cannot be written.
std::optional<std::string> keep_task_note(TaskContext& context, std::string_view topic, std::string_view text);

// Drops the task's note of `topic`; a failure leaves the note for the next
// start, which finds the task ended.
void drop_task_note(TaskContext& context, std::string_view topic);

// A result the body returns later ends the task as succeeded_with_warnings.
void mark_task_succeeded_with_warnings(TaskContext& context);

// --- for the task runner ----------------------------------------------------

// Moves a live task to another live state ("kiv.task.unknown_task",
// "kiv.task.invalid_transition" with params "from" and "to",
// "kiv.task.journal_write_failed"). Terminal states are reached only through
// complete_task.
Result<void, AppErrorV1> transition_task_state(TaskContext& context, TaskState target);

// Ends the task in `final_state` (running: any terminal state; waiting for
// input or paused: failed or cancelled; queued or preparing: cancelled),
// recording the error and result. Silently does nothing for an unknown task,
// a completion those rules do not allow, or a task whose journal failed.
void complete_task(TaskContext& context, TaskState final_state, std::optional<AppErrorV1> error,
                   std::optional<json::Value> result);

}  // namespace kiv::orchestrator
