/*
 * Turns task events and stored tasks into the JSON values the front end receives. The event side
 * is a plain mapping: the kind gives the wire name, the task id and revision give the event id,
 * and the payload copies the event's fields. The snapshot side also needs the host state, because
 * whether a task needs inspection depends on what was unfinished at start-up and on what the task
 * runtimes remember of their journals. Nothing here writes to the state or to a task.
 */
#include "provider-host/host/task_events.hpp"

#include <array>

#include "acquisition/library_download/download_service.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "project-manager/projects/project_service.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

using orchestrator::TaskEventKind;
using orchestrator::TaskState;

std::string_view task_event_wire_name(TaskEventKind kind) {
  // Indexed by the numeric value of the kind, so the order here must follow the enum's
  // declaration. The index is not checked: a kind added to the enum needs its name at the same
  // position.
  static constexpr std::array<std::string_view, 6> kNames = {
      "task.accepted",
      "task.stateChanged",
      "task.progressed",
      "task.cancellationRequested",
      "task.completed",
      "task.persistenceFailed",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

// Task "t1" at revision 3 gives "sqlite-t1-3", so the same revision of a task yields the same id
// each time it is built.
std::string task_event_id(const orchestrator::TaskEvent& event) {
  return "sqlite-" + event.task_id + "-" + std::to_string(event.revision);
}

json::Value build_task_event_payload(std::string_view event_id,
                                     const orchestrator::TaskEvent& event) {
  json::Value out = json::Value::object();
  out["contractVersion"] = "0.1";
  out["eventId"] = std::string(event_id);
  out["taskId"] = event.task_id;
  out["revision"] = event.revision;
  out["occurredAt"] = event.occurred_at;
  out["correlationId"] = event.correlation_id;
  out["kind"] = std::string(task_event_wire_name(event.kind));
  out["state"] = std::string(orchestrator::to_string(event.state));
  out["payload"] = event.payload;
  return out;
}

namespace detail_task_events {

// Whether `runtime` knows the task and its journal write failed there.
bool journal_failed_in(orchestrator::TaskRuntime* runtime, std::string_view task_id) {
  // A service that does not run hands in a null runtime, which counts as no failed journal.
  if (runtime == nullptr) return false;
  const auto snapshot = orchestrator::read_task_snapshot(*runtime, task_id);
  // A runtime that does not know the task gives no snapshot, and that too answers false.
  return snapshot && snapshot->journal_failed;
}

// The recovery disposition rules in order: live at start-up; a failed
// journal in the runtimes of the library services (the library, the
// production Unity work and the plan executions each have their own); a
// failed journal in the project runtime. A runtime that knows the task with
// a sound journal does not decide: the next one is asked.
bool recovery_inspection_required(const HostState& state, std::string_view task_id) {
  // Looked up first: a task found here needs no runtime to be asked.
  if (state.unfinished_at_start.contains(std::string(task_id))) return true;
  // Each pointer chain is tested link by link, so a service that is absent becomes a null entry,
  // which journal_failed_in accepts. The pointers are borrowed from the state for this call.
  orchestrator::TaskRuntime* const library_runtimes[] = {
      state.library_downloads ? state.library_downloads->runtime.get() : nullptr,
      state.yox_production_routes && state.yox_production_routes->lanes
          ? state.yox_production_routes->lanes->runtime().get()
          : nullptr,
      state.production_records && state.production_records->plans
          ? state.production_records->plans->task_runtime.get()
          : nullptr,
  };
  for (orchestrator::TaskRuntime* runtime : library_runtimes) {
    if (journal_failed_in(runtime, task_id)) return true;
  }
  // Asked last, once no library runtime has reported a failure.
  return state.projects && journal_failed_in(state.projects->runtime.get(), task_id);
}

}  // namespace detail_task_events

json::Value build_task_snapshot_value(const HostState& state,
                                      const orchestrator::StoredTask& task) {
  const bool inspect = detail_task_events::recovery_inspection_required(state, task.task_id);
  json::Value out = json::Value::object();
  out["contractVersion"] = "0.1";
  out["taskId"] = task.task_id;
  out["revision"] = task.revision;
  out["correlationId"] = task.correlation_id;
  out["state"] = std::string(orchestrator::to_string(task.state));
  out["cancellationRequested"] = task.cancel_requested;
  out["recoveryDisposition"] = inspect ? "inspect_required" : "none";
  out["updatedAt"] = task.updated_at;
  // Written whatever the state is, whereas the result below depends on success.
  if (task.error) out["error"] = orchestrator::app_error_to_json_value(*task.error);
  const bool succeeded =
      task.state == TaskState::Succeeded || task.state == TaskState::SucceededWithWarnings;
  if (succeeded && task.result && !task.result->is_null()) out["result"] = *task.result;
  return out;
}

}  // namespace kiv::provider_host
