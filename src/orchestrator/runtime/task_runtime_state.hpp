// The task runtime's own state. Only the runtime's sources include this
// header; everybody else holds a TaskRuntimePtr and uses the operations of
// task_runtime.hpp.
//
// Lock order: `journal_mutex`, then the store's connection lock or
// `tasks_mutex`, then a lane's lock, then `subscribers_mutex`; never the
// reverse, and never the store's connection lock under `tasks_mutex`. Every
// change of a task is written to the store under `journal_mutex` alone and
// then, under `tasks_mutex`, applied to its entry and announced: a read of
// the entries (a snapshot) waits for no store write. Holding a runtime
// lock while an exception unwinds ends the process ("journal poisoned",
// "tasks poisoned", "subscribers poisoned").
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/channel.hpp"
#include "orchestrator/runtime/task_entry.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/task_id.hpp"

namespace kiv::orchestrator {

inline constexpr const char* kJournalPoisoned = "journal poisoned";
inline constexpr const char* kTasksPoisoned = "tasks poisoned";
inline constexpr const char* kSubscribersPoisoned = "subscribers poisoned";

class TaskRuntime {
 public:
  TaskRuntime(std::shared_ptr<Clock> clock, std::shared_ptr<TaskIdSource> id_source,
              TaskMap tasks, TaskStorePtr store)
      : clock(std::move(clock)),
        id_source(std::move(id_source)),
        tasks(std::move(tasks)),
        store(std::move(store)) {}
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  const std::shared_ptr<Clock> clock;
  const std::shared_ptr<TaskIdSource> id_source;

  // Orders the changes of the runtime's tasks: held from the read of the
  // entry a change starts from, across its write to the store, to its
  // announcement.
  std::mutex journal_mutex;

  std::mutex tasks_mutex;
  // Guarded by tasks_mutex; entries are never removed. An entry's fields
  // change only with both `journal_mutex` and `tasks_mutex` held, so a
  // holder of `journal_mutex` alone may read them.
  TaskMap tasks;

  const TaskStorePtr store;

  std::mutex subscribers_mutex;
  std::vector<common::Sender<TaskEvent>> subscribers;  // guarded, registration order

  // Cleared for good by the first failed acceptance write.
  std::atomic<bool> journal_healthy{true};

  std::string now() const { return clock->format_now_rfc3339_millis(); }
};

inline TaskSnapshot snapshot_of(const std::string& task_id, const TaskEntry& entry) {
  TaskSnapshot snapshot;
  snapshot.task_id = task_id;
  snapshot.correlation_id = entry.correlation_id;
  snapshot.revision = entry.revision;
  snapshot.cancellation_requested = entry.cancel_requested.load();
  snapshot.recovery_required = entry.journal_failed || entry.inspection_required;
  snapshot.journal_failed = entry.journal_failed;
  snapshot.state = entry.state;
  return snapshot;
}

// The event of a journalled change of `entry` (already advanced).
inline TaskEvent entry_event(const std::string& task_id, const TaskEntry& entry, std::string at,
                             TaskEventKind kind, json::Value payload) {
  TaskEvent event;
  event.task_id = task_id;
  event.occurred_at = std::move(at);
  event.correlation_id = entry.correlation_id;
  event.payload = std::move(payload);
  event.revision = entry.revision;
  event.kind = kind;
  event.state = entry.state;
  return event;
}

}  // namespace kiv::orchestrator
