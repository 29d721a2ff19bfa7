#include "provider-host/plan_routes/inspection_routes.hpp"

#include <algorithm>
#include <utility>

#include "common/codec_io.hpp"
#include "provider-host/params/plan_params.hpp"
#include "provider-host/plan_routes/inspection_run.hpp"
#include "provider-host/plan_routes/list_queries.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/plan_routes/route_helpers.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_inspection_routes {

json::Value refuse(std::string_view request_id, std::string_view correlation_id, const char* code,
                   const char* category, const char* key) {
  return build_error_response_envelope(request_id, correlation_id, code, key, category, {});
}

const json::Value* params_of(const json::Value& request) {
  if (!request.is_object()) return nullptr;
  auto it = request.find("params");
  return it == request.end() ? nullptr : &*it;
}

bool non_empty_text(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool only_keys(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(keys.begin(), keys.end(), std::string_view(it.key())) == keys.end()) return false;
  }
  return true;
}

json::Value inspection_invalid(const MethodCall& call) {
  return refuse(call.request_id, call.correlation_id, "kiv.inspection.invalid_params", "validation",
                "errors.inspection.invalidParams");
}

json::Value inspection_store_failed(const MethodCall& call) {
  return refuse(call.request_id, call.correlation_id, "kiv.inspection.store_failed", "internal",
                "errors.inspection.storeFailed");
}

json::Value request_inspection_run(const PlanService& service, const MethodCall& call) {
  if (!service.task_runtime) {
    return family_unavailable_response(MethodFamily::Inspection, call.request_id, call.correlation_id);
  }
  const json::Value* params = params_of(call.payload);
  if (!params || !params->is_object() || !only_keys(*params, {"avatarRef", "avatarGlobalObjectId"})) {
    return inspection_invalid(call);
  }
  if (!non_empty_text(*params, "avatarGlobalObjectId") || !params->contains("avatarRef")) {
    return inspection_invalid(call);
  }
  const json::Value& avatar = (*params)["avatarRef"];
  if (!avatar.is_object() || !non_empty_text(avatar, "ref")) return inspection_invalid(call);
  if (avatar.contains("label") && !avatar["label"].is_string() && !avatar["label"].is_null()) {
    return inspection_invalid(call);
  }

  InspectionRunRequest run{service.project_path, service.editor_version, avatar,
                           (*params)["avatarGlobalObjectId"].get<std::string>(), call.correlation_id};
  InspectionRunServices services{service.inspection_evidence, service.bridge_runner, service.clock,
                                 service.provider_instance_id};
  orchestrator::TaskCommand command;
  command.correlation_id = call.correlation_id;
  command.body = make_inspection_run_body(
      [services](const InspectionRunRequest& captured) { return run_inspection_bridge_task(services, captured); },
      std::move(run));
  auto accepted = orchestrator::accept_task_command(service.task_runtime, std::move(command));
  if (!accepted) {
    if (auto answer = journal_recovery_response(call.request_id, call.correlation_id, accepted.error())) {
      return std::move(*answer);
    }
    return inspection_store_failed(call);
  }
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.1";
  value["operation"] = "inspection.requestRun";
  value["taskId"] = accepted->task_id;
  value["correlationId"] = call.correlation_id;
  return build_ok_response_envelope(call.request_id, std::move(value));
}

json::Value list_inspections(const PlanService& service, const MethodCall& call) {
  return list_inspection_summaries(*service.inspection_evidence, call.payload, call.request_id, call.correlation_id);
}

json::Value get_inspection(const PlanService& service, const MethodCall& call) {
  const json::Value* params = params_of(call.payload);
  if (!params) return inspection_invalid(call);
  auto request = json::from_value<plan::InspectionIdParams>(*params);
  if (!request || request->inspection_id.empty()) return inspection_invalid(call);
  const std::string id = std::move(request->inspection_id);
  auto read = orchestrator::read_inspection_evidence(*service.inspection_evidence, id);
  if (!read) return inspection_store_failed(call);
  if (!read.value()) {
    return refuse(call.request_id, call.correlation_id, "kiv.inspection.not_found", "validation",
                  "errors.inspection.notFound");
  }
  json::Value value = json::Value::object();
  value["inspectionId"] = id;
  value["inspectionDocument"] = std::move(*read.value());
  value["schemaVersion"] = "0.1";
  return build_ok_response_envelope(call.request_id, std::move(value));
}

constexpr InspectionMethodRow kInspectionMethods[] = {
    {"inspection.requestRun", MethodKind::Command, HostService::InspectionRuns, "inspection.requestRun",
     request_inspection_run},
    {"inspection.list", MethodKind::Query, HostService::Inspections, "inspection.queries", list_inspections},
    {"inspection.get", MethodKind::Query, HostService::Inspections, "inspection.queries", get_inspection},
};

}  // namespace detail_inspection_routes

std::span<const InspectionMethodRow> inspection_method_table() {
  return detail_inspection_routes::kInspectionMethods;
}

json::Value handle_inspection_request(const PlanService& service, std::string_view method, const json::Value& request,
                                      std::string_view request_id, std::string_view correlation_id) {
  const InspectionMethodRow* row = find_method_row(inspection_method_table(), method);
  if (row == nullptr) return family_unavailable_response(MethodFamily::Inspection, request_id, correlation_id);
  return row->handle(service, method_call(method, request, request_id, correlation_id));
}

}  // namespace kiv::provider_host
