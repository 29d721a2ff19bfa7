#include "provider-host/host/host_methods.hpp"

#include <optional>
#include <string>
#include <utility>

#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/host/task_events.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

using orchestrator::StoredTask;
using orchestrator::TaskStoreError;

DispatchOutcome ok_response(const RequestContext& request, json::Value value) {
  return DispatchOutcome::response(build_ok_response_envelope(request.request_id, std::move(value)));
}

DispatchOutcome error_response(const RequestContext& request, std::string_view code,
                               std::string_view message_key, std::string_view category) {
  return DispatchOutcome::response(build_error_response_envelope(
      request.request_id, request.correlation_id, code, message_key, category, {}));
}

// The text at payload.params.taskId, or empty.
std::string params_task_id(const json::Value& payload) {
  if (!payload.is_object()) return {};
  const auto params = payload.find("params");
  if (params == payload.end() || !params->is_object()) return {};
  const auto id = params->find("taskId");
  if (id == params->end() || !id->is_string()) return {};
  return id->get<std::string>();
}

json::Value task_value(const HostState& state, const StoredTask& task) {
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["task"] = build_task_snapshot_value(state, task);
  return value;
}

DispatchResult task_get(HostState& state, const RequestContext& request) {
  KIV_TRY(std::optional<StoredTask> task,
          orchestrator::read_stored_task(*state.task_store, params_task_id(request.payload)));
  if (!task) return error_response(request, "kiv.task.not_found", "errors.task.notFound", "validation");
  return ok_response(request, build_task_snapshot_value(state, *task));
}

DispatchResult task_list(HostState& state, const RequestContext& request) {
  KIV_TRY(std::vector<StoredTask> tasks, orchestrator::list_stored_tasks(*state.task_store));
  json::Value snapshots = json::Value::array();
  for (const StoredTask& task : tasks) snapshots.push_back(build_task_snapshot_value(state, task));
  KIV_TRY(const std::uint64_t revision, orchestrator::read_task_journal_revision(*state.task_store));
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["revision"] = revision;
  value["tasks"] = std::move(snapshots);
  return ok_response(request, std::move(value));
}

// A demo task: named after its command id, created queued, stepped by the
// frame loop (see demo_tasks.hpp).
DispatchResult task_start_demo(HostState& state, const RequestContext& request) {
  const json::Value& payload = request.payload;
  const auto command = payload.is_object() ? payload.find("commandId") : payload.end();
  if (command == payload.end() || !command->is_string() ||
      command->get_ref<const std::string&>().empty()) {
    return error_response(request, "kiv.demo.invalid_command", "errors.demo.invalidCommand",
                          "validation");
  }
  const std::string& command_id = command->get_ref<const std::string&>();
  const std::string task_id =
      orchestrator::command_task_id(orchestrator::kDemoTaskIdPrefix, command_id);

  // A task that exists already is answered as it is; a failed read is left
  // to the creation below to report.
  if (auto existing = orchestrator::read_stored_task(*state.task_store, task_id);
      existing && *existing) {
    return ok_response(request, task_value(state, **existing));
  }

  json::Value fingerprint = json::Value::object();
  fingerprint["kind"] = "task.startDemo";
  fingerprint["commandId"] = command_id;
  json::Value receipt = json::Value::object();
  receipt["demo"] = true;
  const orchestrator::TaskStamp stamp{task_id, request.correlation_id,
                                      state.clock->format_now_rfc3339_millis()};
  auto recorded = orchestrator::record_idempotent_task_command(
      *state.task_store, "task.startDemo", command_id, json::write_compact(fingerprint), stamp,
      receipt);
  if (!recorded) return respond_persistence_error(request, recorded.error());

  using Outcome = orchestrator::IdempotentCreateOutcome;
  if (auto* created = std::get_if<Outcome::Created>(&recorded->value)) {
    const std::string event_id = task_event_id(created->event);
    return DispatchOutcome::response_then_event(
        event_id,
        build_ok_response_envelope(request.request_id, task_value(state, created->task)),
        build_task_event_payload(event_id, created->event));
  }
  auto& replayed = std::get<Outcome::Replayed>(recorded->value);
  return ok_response(request, std::move(replayed.response));
}

}  // namespace

json::Value unknown_method_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.provider.unknown_method",
                                       "errors.provider.unknownMethod", "validation", {});
}

DispatchOutcome respond_persistence_error(const RequestContext& request,
                                          const TaskStoreError& error) {
  std::string_view code = "kiv.provider.persistence_failed";
  std::string_view category = "internal";
  switch (error.kind()) {
    case TaskStoreError::Kind::RevisionConflict:
      code = "kiv.task.revision_conflict";
      category = "conflict";
      break;
    case TaskStoreError::Kind::UnknownTask:
      code = "kiv.task.not_found";
      category = "validation";
      break;
    case TaskStoreError::Kind::IdempotencyConflict:
      code = "kiv.command.id_conflict";
      category = "conflict";
      break;
    case TaskStoreError::Kind::LeaseFenceMismatch:
      code = "kiv.project.lease_conflict";
      break;
    case TaskStoreError::Kind::LeaseInspectionRequired:
      code = "kiv.project.inspect_required";
      break;
    default:
      break;
  }
  return error_response(request, code, "errors.provider.persistence", category);
}

DispatchResult handle_application_environment_overlay_task_methods(HostState& state,
                                                                    const RequestContext& request) {
  const std::string& method = request.method;
  if (method == "task.get") return task_get(state, request);
  if (method == "task.list") return task_list(state, request);
  if (method == "task.startDemo") return task_start_demo(state, request);
  return DispatchOutcome::response(
      unknown_method_response(request.request_id, request.correlation_id));
}

}  // namespace kiv::provider_host
