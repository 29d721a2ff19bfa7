#include "orchestrator/runtime/task_entry.hpp"

namespace kiv::orchestrator {

TaskMap build_task_map_from_stored_tasks(std::vector<StoredTaskHead> stored) {
  TaskMap map;
  map.reserve(stored.size());
  for (StoredTaskHead& task : stored) {
    TaskEntry& entry = map.try_emplace(std::move(task.task_id)).first->second;
    entry.correlation_id = std::move(task.correlation_id);
    entry.revision = task.revision;
    entry.journal_failed = false;
    entry.inspection_required = !is_terminal(task.state);
    entry.state = task.state;
    entry.cancel_requested.store(task.cancel_requested);
    entry.timed_out.store(false);
    entry.has_warnings.store(false);
  }
  return map;
}

}  // namespace kiv::orchestrator
