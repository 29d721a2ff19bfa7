// Task progress as the front end sees it: the payload of a task "event"
// frame and the snapshot value of one stored task.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/host/host_state.hpp"

namespace kiv::provider_host {

// "task.accepted", "task.stateChanged", "task.progressed",
// "task.cancellationRequested", "task.completed", "task.persistenceFailed".
std::string_view task_event_wire_name(orchestrator::TaskEventKind kind);

// "sqlite-{taskId}-{revision}": the event id of a task event and the frame
// id of the frame that carries it.
std::string task_event_id(const orchestrator::TaskEvent& event);

// {"contractVersion":"0.1","eventId","taskId","revision","occurredAt",
//  "correlationId","kind","state","payload"}.
json::Value build_task_event_payload(std::string_view event_id,
                                     const orchestrator::TaskEvent& event);

// {"contractVersion":"0.1","taskId","revision","correlationId","state",
//  "cancellationRequested","recoveryDisposition","updatedAt"} followed by
// "error" when the task has one, and "result" when the task succeeded (with
// or without warnings) and its result is present and not null.
// "recoveryDisposition" is "inspect_required" for a task that was live when
// the host started, or whose journal write failed in one of the host's task
// runtimes (the library, production Unity work and plan runtimes, then the
// project runtime); else "none".
json::Value build_task_snapshot_value(const HostState& state,
                                      const orchestrator::StoredTask& task);

}  // namespace kiv::provider_host
