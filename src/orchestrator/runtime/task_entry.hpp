// The task runtime's in-memory mirror of one task, and the task map rebuilt
// from the store when a runtime starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::orchestrator {

struct TaskEntry {
  std::string correlation_id;
  std::uint64_t revision = 0;  // as last journalled
  bool journal_failed = false;
  // Found unfinished in the store when the runtime was built: what it left
  // behind must be inspected.
  bool inspection_required = false;
  TaskState state = TaskState::Queued;
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> timed_out{false};
  std::atomic<bool> has_warnings{false};
};

// Node-based, so entries (which hold atomics) never move once inserted.
using TaskMap = std::unordered_map<std::string, TaskEntry>;

// One entry per stored task: its correlation id, revision, state and cancel
// flag, `inspection_required` when the state is not terminal, every other
// flag false. A later row with the same id replaces the earlier entry.
TaskMap build_task_map_from_stored_tasks(std::vector<StoredTaskHead> stored);

}  // namespace kiv::orchestrator
