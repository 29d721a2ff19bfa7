#include "orchestrator/runtime/task_runtime.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "common/checked_lock.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "orchestrator/runtime/task_journal.hpp"
#include "orchestrator/runtime/task_runner.hpp"
#include "orchestrator/runtime/task_runtime_state.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/sqlite_task_store/task_mentions.hpp"

namespace kiv::orchestrator {

TaskTimeLimit TaskTimeLimit::from(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<std::uint64_t>(seconds.count()),
          static_cast<std::uint32_t>((duration - seconds).count())};
}

StoreResult<TaskRuntimePtr> open_task_runtime_with_store(TaskStorePtr store,
                                                         std::shared_ptr<Clock> clock,
                                                         std::shared_ptr<TaskIdSource> id_source) {
  // The map keeps no outcomes: they are not read (an import's result names
  // every file it stored, and every runtime of the process is opened at
  // start-up).
  KIV_TRY(std::vector<StoredTaskHead> stored, list_stored_task_heads(*store));
  return std::make_shared<TaskRuntime>(std::move(clock), std::move(id_source),
                                       build_task_map_from_stored_tasks(std::move(stored)),
                                       std::move(store));
}

namespace {

// A failed acceptance write: the runtime accepts nothing more in the life of
// the process, and this command is refused as every later one is, so that the
// first answer the front end reads already says a restart is the cure (the
// store's error is dropped).
AppErrorV1 take_out_of_service(TaskRuntime& runtime) {
  runtime.journal_healthy.store(false);
  return task_errors::journal_recovery_required();
}

}  // namespace

Result<CommandAcceptedV1, AppErrorV1> accept_task_command_core(
    const TaskRuntimePtr& runtime_ptr, TaskCommand command,
    const std::optional<IdempotencyRequest>& idempotency, std::optional<LaneAssignment> lane) {
  TaskRuntime& runtime = *runtime_ptr;
  if (lane && !lane->lane) fatal("lane assignment without a lane");
  if (!runtime.journal_healthy.load()) return Err(task_errors::journal_recovery_required());

  const bool explicit_id = command.task_id.has_value();
  std::string task_id = explicit_id ? std::move(*command.task_id) : runtime.id_source->next_task_id();
  std::string correlation_id =
      command.correlation_id ? std::move(*command.correlation_id) : "corr-" + task_id;
  CommandAcceptedV1 receipt;
  receipt.task_id = task_id;
  receipt.accepted_revision = 1;
  receipt.initial_state = TaskState::Queued;
  const TaskStamp stamp{task_id, correlation_id, runtime.now()};

  {
    // The task is written under the journal lock alone (a reader of the
    // runtime's tasks waits for no store write), then entered and announced
    // under the tasks lock.
    common::CheckedLock journal(runtime.journal_mutex, kJournalPoisoned);
    const auto known = [&] {
      common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
      return runtime.tasks.contains(task_id);
    };
    // A chosen id may also be taken by a task another runtime wrote to the
    // same store.
    auto id_taken = [&] {
      if (known()) return true;
      if (!explicit_id) return false;
      auto stored = read_stored_task(*runtime.store, task_id);
      return !stored || stored->has_value();
    };
    if (!idempotency) {
      if (id_taken()) return Err(task_errors::id_collision(task_id));
      if (auto created = create_stored_task(*runtime.store, stamp); !created) {
        return Err(take_out_of_service(runtime));
      }
    } else {
      // A chosen id that is taken is a collision unless this is a replay of
      // the request that took it.
      if (explicit_id && id_taken()) {
        auto rows = list_idempotency_keys_for_command(*runtime.store, idempotency->command_kind);
        const bool replay = rows && std::any_of(rows->begin(), rows->end(), [&](const IdempotencyRecordRow& row) {
                              return row.idempotency_key == idempotency->idempotency_key;
                            });
        if (!replay) return Err(task_errors::id_collision(task_id));
      }
      const json::Value receipt_value = command_accepted_to_json_value(receipt);
      auto recorded = record_idempotent_task_command(
          *runtime.store, idempotency->command_kind, idempotency->idempotency_key,
          idempotency->request_fingerprint, stamp, receipt_value);
      if (!recorded) {
        if (recorded.error().is<TaskStoreError::IdempotencyConflict>()) {
          return Err(task_errors::idempotency_conflict(correlation_id));
        }
        return Err(take_out_of_service(runtime));
      }
      if (auto* replayed = std::get_if<IdempotentCreateOutcome::Replayed>(&recorded->value)) {
        auto first = command_accepted_from_json_value(replayed->response);
        if (!first) return Err(task_errors::invalid_receipt(correlation_id));
        return std::move(first).value();
      }
    }

    common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
    TaskEntry& entry = runtime.tasks.try_emplace(task_id).first->second;
    entry.correlation_id = correlation_id;
    entry.revision = 1;
    entry.journal_failed = false;
    entry.inspection_required = false;
    entry.state = TaskState::Queued;
    entry.cancel_requested.store(false);
    entry.timed_out.store(false);
    entry.has_warnings.store(false);

    if (lane) {
      push_task_lane_entry(*lane->lane,
                           TaskLaneEntry{task_id, std::move(lane->run_id), lane->exclusive});
    }

    // Announced under the tasks lock, as every change is: no later change of
    // the task can be announced before it.
    TaskEvent accepted;
    accepted.task_id = task_id;
    accepted.occurred_at = stamp.at;
    accepted.correlation_id = std::move(correlation_id);
    accepted.revision = 1;
    accepted.kind = TaskEventKind::Accepted;
    accepted.state = TaskState::Queued;
    notify_task_subscribers(runtime, std::move(accepted));
  }

  start_task_threads(
      TaskRunnerStart{task_id, runtime_ptr, std::move(command.body),
                      lane ? std::move(lane->lane) : TaskLanePtr()},
      command.time_limit);
  return receipt;
}

Result<CommandAcceptedV1, AppErrorV1> accept_task_command(const TaskRuntimePtr& runtime,
                                                          TaskCommand command) {
  return accept_task_command_core(runtime, std::move(command), std::nullopt, std::nullopt);
}

Result<CommandAcceptedV1, AppErrorV1> accept_idempotent_task_command(
    const TaskRuntimePtr& runtime, TaskCommand command, std::string_view command_kind,
    std::string_view idempotency_key, std::string_view request_fingerprint) {
  return accept_task_command_core(
      runtime, std::move(command),
      IdempotencyRequest{command_kind, idempotency_key, request_fingerprint}, std::nullopt);
}

Result<CommandAcceptedV1, AppErrorV1> accept_laned_task_command(const TaskRuntimePtr& runtime,
                                                                TaskCommand command,
                                                                LaneAssignment lane) {
  return accept_task_command_core(runtime, std::move(command), std::nullopt, std::move(lane));
}

Result<CommandAcceptedV1, AppErrorV1> accept_idempotent_laned_task_command(
    const TaskRuntimePtr& runtime, TaskCommand command, LaneAssignment lane,
    std::string_view command_kind, std::string_view idempotency_key,
    std::string_view request_fingerprint) {
  return accept_task_command_core(
      runtime, std::move(command),
      IdempotencyRequest{command_kind, idempotency_key, request_fingerprint}, std::move(lane));
}

Result<void, AppErrorV1> resolve_task_after_inspection(TaskRuntime& runtime,
                                                       std::string_view task_id,
                                                       std::uint64_t expected_revision,
                                                       json::Value outcome) {
  common::CheckedLock journal(runtime.journal_mutex, kJournalPoisoned);
  TaskEntry* found = nullptr;
  {
    common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
    const auto at = runtime.tasks.find(std::string(task_id));
    if (at != runtime.tasks.end()) found = &at->second;
  }
  if (found == nullptr) return Err(task_errors::inspection_conflict(task_id));
  TaskEntry& entry = *found;
  if (!entry.inspection_required || entry.journal_failed) {
    return Err(task_errors::inspection_conflict(task_id));
  }

  auto read = read_stored_task(*runtime.store, task_id);
  if (!read) return Err(journal_write_failed_error(task_id, std::move(read).error()));
  if (!*read) return Err(task_errors::inspection_conflict(task_id));
  const StoredTask& stored = **read;
  if (is_terminal(stored.state) || stored.revision != expected_revision) {
    return Err(task_errors::inspection_conflict(task_id));
  }

  const std::string at = runtime.now();
  TaskUpdate update{TaskUpdate::Complete{std::nullopt, outcome, TaskState::Cancelled}};
  auto written = update_stored_task_state(*runtime.store, task_id, expected_revision, at, update);
  if (!written) return Err(journal_write_failed_error(task_id, std::move(written).error()));
  if (!*written) return Err(task_errors::inspection_conflict(task_id));

  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  entry.state = TaskState::Cancelled;
  entry.revision = (*written)->revision;
  entry.cancel_requested.store(stored.cancel_requested);
  entry.inspection_required = false;

  TaskEvent completed;
  completed.task_id = std::string(task_id);
  completed.occurred_at = at;
  completed.correlation_id = stored.correlation_id;
  completed.payload = std::move(outcome);
  completed.revision = entry.revision;
  completed.kind = TaskEventKind::Completed;
  completed.state = TaskState::Cancelled;
  notify_task_subscribers(runtime, std::move(completed));
  return {};
}

std::vector<TaskSnapshot> list_task_snapshots_sorted(TaskRuntime& runtime) {
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  std::vector<TaskSnapshot> snapshots;
  snapshots.reserve(runtime.tasks.size());
  for (const auto& [task_id, entry] : runtime.tasks) {
    mention_task(task_id, entry.revision);
    snapshots.push_back(snapshot_of(task_id, entry));
  }
  // std::string orders by unsigned byte values, a prefix first.
  std::sort(snapshots.begin(), snapshots.end(),
            [](const TaskSnapshot& a, const TaskSnapshot& b) { return a.task_id < b.task_id; });
  return snapshots;
}

std::optional<TaskSnapshot> read_task_snapshot(TaskRuntime& runtime, std::string_view task_id) {
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  const auto found = runtime.tasks.find(std::string(task_id));
  if (found == runtime.tasks.end()) return std::nullopt;
  mention_task(found->first, found->second.revision);
  return snapshot_of(found->first, found->second);
}

std::optional<std::filesystem::path> task_database_file(const TaskRuntime& runtime) {
  return runtime.store ? runtime.store->file_path() : std::nullopt;
}

common::Receiver<TaskEvent> subscribe_task_events(TaskRuntime& runtime) {
  auto [sender, receiver] = common::make_channel<TaskEvent>();
  common::CheckedLock lock(runtime.subscribers_mutex, kSubscribersPoisoned);
  runtime.subscribers.push_back(std::move(sender));
  return std::move(receiver);
}

}  // namespace kiv::orchestrator
