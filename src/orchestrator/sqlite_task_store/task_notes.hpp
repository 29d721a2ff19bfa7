// Notes a task keeps for this program's next start, beside its journal: what
// a start needs to know of work a stop may cut short (for an import, the
// warehouse item it is filling), which is no change of the task. A note takes
// no revision and no event, so the task's history stays one event per
// revision, and the front end is told nothing of it.
//
// Each task keeps at most one note per topic, as a row of kiv_metadata keyed
// "task-note:<topic>:<task id>"; writing a note replaces the one before.
// Each call is one statement (a transaction of its own): a note written is
// durable before the call returns.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/sqlite_task_store/task_store.hpp"

namespace kiv::orchestrator {

StoreResult<void> write_task_note(TaskStore& store, std::string_view topic, std::string_view task_id,
                                  std::string_view text);

StoreResult<void> delete_task_note(TaskStore& store, std::string_view topic, std::string_view task_id);

// Every note of `topic`, by task id.
StoreResult<std::map<std::string, std::string>> list_task_notes(TaskStore& store, std::string_view topic);

}  // namespace kiv::orchestrator
