#include "orchestrator/runtime/task_runner.hpp"

#include <limits>
#include <thread>
#include <utility>

#include "common/checked_lock.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "orchestrator/runtime/task_journal.hpp"
#include "orchestrator/runtime/task_runtime_state.hpp"

namespace kiv::orchestrator {

namespace {

// Reads one of the entry's atomic flags under the tasks lock; false when the
// task is unknown.
bool read_entry_flag(TaskRuntime& runtime, const std::string& task_id,
                     std::atomic<bool> TaskEntry::*flag) {
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  const auto found = runtime.tasks.find(task_id);
  return found != runtime.tasks.end() && (found->second.*flag).load();
}

template <class Function>
void spawn_detached(Function&& function) {
  try {
    std::thread(std::forward<Function>(function)).detach();
  } catch (...) {
    fatal("failed to spawn thread");
  }
}

}  // namespace

std::chrono::steady_clock::time_point time_limit_deadline(std::chrono::steady_clock::time_point now,
                                                          const TaskTimeLimit& limit) {
  using std::chrono::nanoseconds;
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  constexpr auto kMaxNanos = static_cast<std::uint64_t>(std::numeric_limits<nanoseconds::rep>::max());
  if (limit.seconds > (kMaxNanos - limit.nanoseconds) / kNanosPerSecond) {
    return std::chrono::steady_clock::time_point::max();
  }
  const std::uint64_t total = limit.seconds * kNanosPerSecond + limit.nanoseconds;
  return saturating_deadline(now, nanoseconds(static_cast<nanoseconds::rep>(total)));
}

void run_task(TaskRunnerStart start) {
  TaskContext context{std::move(start.task_id), std::move(start.runtime)};
  TaskRuntime& runtime = *context.runtime;

  // Held from admission until the task is completed (declared after the
  // context, so released before it).
  const bool laned = start.lane != nullptr;
  std::optional<LaneSlot> slot =
      laned ? wait_for_lane_admission(start.lane, context.task_id,
                                      [&] { return is_task_cancellation_requested(context); })
            : std::nullopt;
  start.lane.reset();
  if (laned && !slot) {
    complete_task(context, TaskState::Cancelled, std::nullopt, std::nullopt);
    return;
  }

  for (const TaskState step : {TaskState::Preparing, TaskState::Running}) {
    if (auto moved = transition_task_state(context, step); !moved) {
      complete_task(context, TaskState::Failed, std::move(moved).error(), std::nullopt);
      return;  // the body is dropped unrun; the slot is released after the completion
    }
  }

  TaskBodyOutcome outcome = start.body.run_once(context);

  if (read_entry_flag(runtime, context.task_id, &TaskEntry::timed_out)) {
    complete_task(context, TaskState::Failed, task_errors::timeout(context.task_id),
                  std::nullopt);
  } else if (outcome && *outcome) {
    const bool warnings = read_entry_flag(runtime, context.task_id, &TaskEntry::has_warnings);
    complete_task(context, warnings ? TaskState::SucceededWithWarnings : TaskState::Succeeded,
                  std::nullopt, std::move(**outcome));
  } else if (outcome || outcome.error().category == ErrorCategory::Cancelled) {
    complete_task(context, TaskState::Cancelled, std::nullopt, std::nullopt);
  } else {
    complete_task(context, TaskState::Failed, std::move(outcome).error(), std::nullopt);
  }
  // `slot` is released here, after the completion.
}

void watch_task_time_limit(TaskWatchdogStart start) {
  const auto deadline = time_limit_deadline(std::chrono::steady_clock::now(), start.time_limit);
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);

  TaskRuntime& runtime = *start.runtime;
  std::string at = runtime.now();
  // The pattern of every change (task_state.cpp): written under the journal
  // lock alone, applied and announced under the tasks lock.
  common::CheckedLock journal(runtime.journal_mutex, kJournalPoisoned);
  TaskEntry* found = nullptr;
  {
    common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
    const auto at_entry = runtime.tasks.find(start.task_id);
    if (at_entry == runtime.tasks.end()) return;
    found = &at_entry->second;
    if (is_terminal(found->state) || found->journal_failed) return;
    if (found->cancel_requested.load()) {
      found->timed_out.exchange(true);
      return;
    }
  }
  TaskEntry& entry = *found;

  json::Value reason = json::Value::object();
  reason["reason"] = "timeout";
  const TaskUpdate update{TaskUpdate::CancelRequest{reason}};
  const bool written = static_cast<bool>(journal_task_change(runtime, start.task_id, entry, at, update));
  common::CheckedLock lock(runtime.tasks_mutex, kTasksPoisoned);
  if (!written) {
    entry.journal_failed = true;
    entry.revision += 1;
    notify_task_persistence_failed(runtime, start.task_id, entry.state, entry.revision,
                                   entry.correlation_id);
    return;
  }
  entry.cancel_requested.exchange(true);
  entry.timed_out.exchange(true);
  entry.revision += 1;
  TaskEvent event = entry_event(start.task_id, entry, std::move(at),
                                TaskEventKind::CancelRequested, std::move(reason));
  notify_task_subscribers(runtime, std::move(event));
}

void start_task_threads(TaskRunnerStart runner, const std::optional<TaskTimeLimit>& time_limit) {
  std::optional<TaskWatchdogStart> watchdog;
  if (time_limit) watchdog = TaskWatchdogStart{runner.task_id, *time_limit, runner.runtime};
  spawn_detached([start = std::move(runner)]() mutable { run_task(std::move(start)); });
  if (watchdog) {
    spawn_detached([start = std::move(*watchdog)]() mutable {
      watch_task_time_limit(std::move(start));
    });
  }
}

}  // namespace kiv::orchestrator
