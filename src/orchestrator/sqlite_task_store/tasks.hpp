// Tasks and their events in the task database.
//
// A task row is born queued at revision 1 together with its "accepted" event,
// in one transaction. Every later write applies one `TaskUpdate` under an
// expected revision: it raises the revision by exactly 1 and inserts exactly
// one event carrying the new revision, in one transaction, so the events of a
// task are its gap-free history. Terminal tasks never change again. Rows are
// never deleted here.
//
// Reads decode rows into owned records; a stored value outside its domain is
// reported as CorruptValue (or Json for unreadable JSON text) and a read never
// returns a partial result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::orchestrator {

enum class TaskEventKind : std::uint8_t {
  Accepted,
  StateChanged,
  Progress,
  CancelRequested,
  Completed,
  // Only in memory, when a journal write fails; never written to the database.
  PersistenceFailed,
};

// The stored text of a kind ("accepted", "state_changed", ...).
std::string_view task_event_kind_text(TaskEventKind kind);
std::optional<TaskEventKind> parse_task_event_kind(std::string_view text);

// One decoded row of `tasks`.
struct StoredTask {
  std::string task_id;
  std::string correlation_id;
  TaskState state = TaskState::Queued;
  std::uint64_t revision = 0;
  bool cancel_requested = false;
  std::optional<AppErrorV1> error;
  std::optional<json::Value> result;
  std::string created_at;
  std::string updated_at;

  bool operator==(const StoredTask&) const = default;
};

// What a task runtime keeps of each stored task: the row without its error,
// result and times.
struct StoredTaskHead {
  std::string task_id;
  std::string correlation_id;
  TaskState state = TaskState::Queued;
  std::uint64_t revision = 0;
  bool cancel_requested = false;
};

// One task event: one row of `task_events` (without its row id), and the
// record the runtime hands to its subscribers.
struct TaskEvent {
  std::string task_id;
  std::string occurred_at;
  std::string correlation_id;
  json::Value payload;
  std::uint64_t revision = 0;
  TaskEventKind kind = TaskEventKind::Accepted;
  TaskState state = TaskState::Queued;

  bool operator==(const TaskEvent&) const = default;
};

// The identity of one write: which task, its correlation id, and when.
struct TaskStamp {
  std::string task_id;
  std::string correlation_id;
  std::string at;
};

// The change one update applies.
struct TaskUpdate {
  // Moves a live task to another live state.
  struct StateChange {
    json::Value payload;
    TaskState to = TaskState::Queued;
  };
  // Reports progress; the state stays.
  struct Progress {
    json::Value payload;
  };
  // Marks the task as asked to cancel; the state stays. Asking again, or
  // asking a terminal task, changes nothing.
  struct CancelRequest {
    json::Value payload;
  };
  // Ends the task in a terminal state, recording the error and result given.
  struct Complete {
    std::optional<AppErrorV1> error;
    std::optional<json::Value> result;
    TaskState state = TaskState::Succeeded;
  };

  std::variant<StateChange, Progress, CancelRequest, Complete> change;
};

struct CreatedTask {
  StoredTask task;
  TaskEvent event;
};

StoreResult<CreatedTask> create_stored_task(TaskStore& store, const TaskStamp& stamp);

// Applies `update` when the task is at `expected_revision`. Returns the
// inserted event, or none for a cancellation request that changes nothing.
StoreResult<std::optional<TaskEvent>> update_stored_task_state(TaskStore& store,
                                                               std::string_view task_id,
                                                               std::uint64_t expected_revision,
                                                               std::string_view at,
                                                               const TaskUpdate& update);

// For tasks no runtime tracks: applies `update` at the task's current
// revision, stamped with the clock's current time. Reads and writes under two
// separate lock acquisitions, so a write by another thread in between makes
// it fail with RevisionConflict (it does not retry).
StoreResult<std::optional<TaskEvent>> update_stored_task_at_current_revision(
    TaskStore& store, const Clock& clock, std::string_view task_id, const TaskUpdate& update);

// The reads below run on the store's reading connection where no mention
// scope is open on the calling thread (task_store.hpp): they wait for no
// commit of another thread, and see every commit that returned before them.
StoreResult<std::optional<StoredTask>> read_stored_task(TaskStore& store,
                                                        std::string_view task_id);

// Every task, ordered by created_at then task_id; the first damaged row fails
// the whole list.
StoreResult<std::vector<StoredTask>> list_stored_tasks(TaskStore& store);

// Every task's head, in no particular order. The outcomes, which can be
// large (an import's result names every file), are not read, so a damaged
// error or result does not fail the list.
StoreResult<std::vector<StoredTaskHead>> list_stored_task_heads(TaskStore& store);

// The live tasks (queued, preparing, running, waiting_for_input, paused),
// ordered as `list_stored_tasks`; finished rows are not read.
StoreResult<std::vector<StoredTask>> list_live_stored_tasks(TaskStore& store);

// The tasks whose ids begin with `prefix` (one family, such as "demo-"),
// ordered as `list_stored_tasks`. Only the family's rows are read, so a
// damaged row of another family does not fail the list.
StoreResult<std::vector<StoredTask>> list_stored_tasks_with_id_prefix(TaskStore& store,
                                                                      std::string_view prefix);

// As `list_stored_tasks_with_id_prefix`, keeping only the live tasks
// (queued, preparing, running, waiting_for_input, paused); finished rows of
// the family are not read.
StoreResult<std::vector<StoredTask>> list_live_stored_tasks_with_id_prefix(TaskStore& store,
                                                                           std::string_view prefix);

// The task's events with a revision above `revision`, in revision order.
StoreResult<std::vector<TaskEvent>> read_task_events_after_revision(TaskStore& store,
                                                                    std::string_view task_id,
                                                                    std::uint64_t revision);

// The task's newest event (highest revision first) for which `wanted`
// answers true, decoding one row at a time and stopping at the first match;
// none when no event matches. A row that does not decode fails the read.
StoreResult<std::optional<TaskEvent>> find_newest_task_event(
    TaskStore& store, std::string_view task_id, const std::function<bool(const TaskEvent&)>& wanted);

// The largest event row id (0 when there is none): grows with every event
// written, so it serves as the revision of the whole task journal.
StoreResult<std::uint64_t> read_task_journal_revision(TaskStore& store);

// Building blocks for operations that run their own transaction on a
// connection they have locked.
StoreResult<std::optional<StoredTask>> select_stored_task_row(sqlite::Connection& connection,
                                                              std::string_view task_id);
// Inserts the queued revision-1 row; returns it as built from the stamp.
StoreResult<StoredTask> insert_task_row(sqlite::Connection& connection, const TaskStamp& stamp);
// Inserts one event stamped with `stamp.at`; returns it as built.
StoreResult<TaskEvent> insert_task_event_row(sqlite::Connection& connection,
                                             const TaskStamp& stamp, std::uint64_t revision,
                                             TaskEventKind kind, TaskState state,
                                             const json::Value& payload);

}  // namespace kiv::orchestrator
