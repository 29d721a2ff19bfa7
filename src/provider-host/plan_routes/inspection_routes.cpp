#include "provider-host/plan_routes/inspection_routes.hpp"

#include <algorithm>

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

}  // namespace detail_inspection_routes

json::Value handle_inspection_request(const PlanService& service, std::string_view method, const json::Value& request,
                                      std::string_view request_id, std::string_view correlation_id) {
  using namespace detail_inspection_routes;
  auto unavailable = [&] {
    return refuse(request_id, correlation_id, "kiv.inspection.unavailable", "unavailable",
                  "errors.inspection.unavailable");
  };
  auto invalid = [&] {
    return refuse(request_id, correlation_id, "kiv.inspection.invalid_params", "validation",
                  "errors.inspection.invalidParams");
  };
  auto store_failed = [&] {
    return refuse(request_id, correlation_id, "kiv.inspection.store_failed", "internal",
                  "errors.inspection.storeFailed");
  };
  const json::Value* params = params_of(request);

  if (method == "inspection.requestRun") {
    if (!service.task_runtime) return unavailable();
    if (!params || !params->is_object() || !only_keys(*params, {"avatarRef", "avatarGlobalObjectId"})) return invalid();
    if (!non_empty_text(*params, "avatarGlobalObjectId") || !params->contains("avatarRef")) return invalid();
    const json::Value& avatar = (*params)["avatarRef"];
    if (!avatar.is_object() || !non_empty_text(avatar, "ref")) return invalid();
    if (avatar.contains("label") && !avatar["label"].is_string() && !avatar["label"].is_null()) return invalid();

    InspectionRunRequest run{service.project_path, service.editor_version, avatar,
                             (*params)["avatarGlobalObjectId"].get<std::string>(), std::string(correlation_id)};
    InspectionRunServices services{service.inspection_evidence, service.bridge_runner, service.clock,
                                   service.provider_instance_id};
    orchestrator::TaskCommand command;
    command.correlation_id = std::string(correlation_id);
    command.body = make_inspection_run_body(
        [services](const InspectionRunRequest& captured) { return run_inspection_bridge_task(services, captured); },
        std::move(run));
    auto accepted = orchestrator::accept_task_command(service.task_runtime, std::move(command));
    if (!accepted) return store_failed();
    json::Value value = json::Value::object();
    value["schemaVersion"] = "0.1";
    value["operation"] = "inspection.requestRun";
    value["taskId"] = accepted->task_id;
    value["correlationId"] = std::string(correlation_id);
    return build_ok_response_envelope(request_id, std::move(value));
  }

  if (method == "inspection.list") {
    return list_inspection_summaries(*service.inspection_evidence, request, request_id, correlation_id);
  }

  if (method == "inspection.get") {
    if (!params || !params->is_object() || !only_keys(*params, {"inspectionId"}) ||
        !non_empty_text(*params, "inspectionId")) {
      return invalid();
    }
    const std::string id = (*params)["inspectionId"].get<std::string>();
    auto read = orchestrator::read_inspection_evidence(*service.inspection_evidence, id);
    if (!read) return store_failed();
    if (!read.value()) {
      return refuse(request_id, correlation_id, "kiv.inspection.not_found", "validation", "errors.inspection.notFound");
    }
    json::Value value = json::Value::object();
    value["inspectionId"] = id;
    value["inspectionDocument"] = std::move(*read.value());
    value["schemaVersion"] = "0.1";
    return build_ok_response_envelope(request_id, std::move(value));
  }
  return unavailable();
}

}  // namespace kiv::provider_host
