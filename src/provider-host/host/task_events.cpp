#include "provider-host/host/task_events.hpp"

#include <array>

namespace kiv::provider_host {

using orchestrator::TaskEventKind;
using orchestrator::TaskState;

std::string_view task_event_wire_name(TaskEventKind kind) {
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

json::Value build_task_snapshot_value(const HostState& state,
                                      const orchestrator::StoredTask& task) {
  const bool inspect = state.unfinished_at_start.contains(task.task_id);
  json::Value out = json::Value::object();
  out["contractVersion"] = "0.1";
  out["taskId"] = task.task_id;
  out["revision"] = task.revision;
  out["correlationId"] = task.correlation_id;
  out["state"] = std::string(orchestrator::to_string(task.state));
  out["cancellationRequested"] = task.cancel_requested;
  out["recoveryDisposition"] = inspect ? "inspect_required" : "none";
  out["updatedAt"] = task.updated_at;
  if (task.error) out["error"] = orchestrator::app_error_to_json_value(*task.error);
  const bool succeeded =
      task.state == TaskState::Succeeded || task.state == TaskState::SucceededWithWarnings;
  if (succeeded && task.result && !task.result->is_null()) out["result"] = *task.result;
  return out;
}

}  // namespace kiv::provider_host
