#include "provider-host/plan_routes/inspection_routes.hpp"

#include <algorithm>

#include "provider-host/plan_routes/inspection_run.hpp"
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

std::size_t page_limit(const json::Value& params) {
  auto it = params.find("limit");
  if (it == params.end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
    return 50;
  }
  const std::uint64_t limit = it->get<std::uint64_t>();
  return limit == 0 ? 1 : std::min<std::uint64_t>(limit, 200);
}

std::size_t page_offset(const json::Value& params) {
  auto it = params.find("offset");
  if (it == params.end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
    return 0;
  }
  return static_cast<std::size_t>(it->get<std::uint64_t>());
}

json::Value summary_entry(const json::Value& document) {
  json::Value entry = json::Value::object();
  for (const char* key : {"inspectionId", "avatarRef", "overallStatus", "performedAt"}) {
    auto it = document.is_object() ? document.find(key) : document.end();
    entry[key] = document.is_object() && it != document.end() ? *it : json::Value(nullptr);
  }
  return entry;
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
    const json::Value empty = json::Value::object();
    const json::Value& given = params && params->is_object() ? *params : empty;
    if (!only_keys(given, {"limit", "offset", "avatarRef", "overallStatus"})) return invalid();
    std::optional<std::string> status;
    if (given.contains("overallStatus") && given["overallStatus"].is_string()) {
      status = given["overallStatus"].get<std::string>();
      if (*status != "pass" && *status != "warn" && *status != "fail") return invalid();
    }
    std::optional<std::string> avatar;
    if (given.contains("avatarRef")) {
      if (!given["avatarRef"].is_string()) return invalid();
      avatar = given["avatarRef"].get<std::string>();
    }
    auto listed = orchestrator::list_inspection_evidence(*service.inspection_evidence);
    if (!listed) return store_failed();
    std::vector<json::Value> documents = std::move(listed).value();
    std::stable_sort(documents.begin(), documents.end(), compare_inspection_documents_newest_first);
    std::vector<const json::Value*> kept;
    for (const json::Value& document : documents) {
      if (!document.is_object()) continue;
      if (avatar) {
        auto ref = document.find("avatarRef");
        if (ref == document.end() || !ref->is_object() || !ref->contains("ref") || (*ref)["ref"] != *avatar) continue;
      }
      if (status) {
        auto overall = document.find("overallStatus");
        if (overall == document.end() || *overall != *status) continue;
      }
      kept.push_back(&document);
    }
    const std::size_t limit = page_limit(given);
    json::Value entries = json::Value::array();
    for (std::size_t i = page_offset(given); i < kept.size() && entries.size() < limit; ++i) {
      entries.push_back(summary_entry(*kept[i]));
    }
    json::Value value = json::Value::object();
    value["total"] = kept.size();
    value["entries"] = std::move(entries);
    value["schemaVersion"] = "0.1";
    return build_ok_response_envelope(request_id, std::move(value));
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
