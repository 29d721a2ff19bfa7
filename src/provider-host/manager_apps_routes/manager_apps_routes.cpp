#include "provider-host/manager_apps_routes/manager_apps_routes.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "project-manager/projects/manager_apps.hpp"
#include "provider-host/host/environment_service.hpp"
#include "provider-host/play_routes/play_route_checks.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_manager_apps_routes {

bool is_manager_apps_request(const json::Value& payload) {
  if (!payload.is_object()) return false;
  if (!member_is_text(payload, "kind", "query")) return false;
  if (!member_is_text(payload, "contractVersion", "0.1")) return false;
  if (!member_is_non_empty_text(payload, "requestId") || !member_is_non_empty_text(payload, "correlationId")) {
    return false;
  }
  if (!has_exactly_members(payload, {"contractVersion", "requestId", "correlationId", "kind", "method", "params"})) {
    return false;
  }
  const json::Value& params = payload["params"];
  return params.is_object() && params.empty();
}

json::Value inspect_manager_apps(const EnvironmentService* const& environment, const MethodCall& call) {
  return handle_manager_apps_request(environment, call.payload, call.request_id, call.correlation_id);
}

constexpr ManagerAppsMethodRow kManagerAppsMethods[] = {
    {"environment.inspectManagerApps", MethodKind::Query, HostService::ManagerApps, "environment.inspectManagerApps",
     inspect_manager_apps},
};

}  // namespace detail_manager_apps_routes

std::span<const ManagerAppsMethodRow> manager_apps_method_table() {
  return detail_manager_apps_routes::kManagerAppsMethods;
}


json::Value handle_manager_apps_request(const EnvironmentService* environment, const json::Value& payload,
                                        std::string_view request_id, std::string_view correlation_id,
                                        const orchestrator::EnvironmentReader& env) {
  if (!detail_manager_apps_routes::is_manager_apps_request(payload)) {
    return build_error_response_envelope(request_id, correlation_id, kManagerAppsInvalidParamsCode,
                                         kManagerAppsMessageKey, "validation", {});
  }
  if (environment == nullptr || !environment->clock) {
    return build_error_response_envelope(request_id, correlation_id, kManagerAppsUnavailableCode,
                                         kManagerAppsMessageKey, "unavailable", {});
  }
  json::Value value = json::Value::object();
  value["managerApps"] =
      json::to_value(project_manager::detect_manager_apps(environment->defaults, *environment->clock, env));
  return build_ok_response_envelope(request_id, std::move(value));
}

}  // namespace kiv::provider_host
