#include "provider-host/host/dispatcher.hpp"

#include <string>

#include "provider-host/catalog_routes/catalog_routes.hpp"
#include "provider-host/catalog_routes/dependencies_routes.hpp"
#include "provider-host/download_routes/download_routes.hpp"
#include "provider-host/download_routes/downloads_listing.hpp"
#include "provider-host/deployment_routes/deployment_routes.hpp"
#include "provider-host/host/environment_service.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/shutdown.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/library_routes/warehouse_routes.hpp"
#include "provider-host/manager_apps_routes/manager_apps_routes.hpp"
#include "provider-host/network_routes/network_routes.hpp"
#include "provider-host/packages_routes/packages_router.hpp"
#include "provider-host/plan_routes/inspection_routes.hpp"
#include "provider-host/plan_routes/plan_routes.hpp"
#include "provider-host/play_routes/game_window_routes.hpp"
#include "provider-host/play_routes/play_session_routes.hpp"
#include "provider-host/production_routes/production_routes.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"
#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"
#include "provider-host/recipe_routes/project_draft_export.hpp"
#include "provider-host/recipe_routes/recipe_routes.hpp"
#include "provider-host/scenario_routes/scenario_routes.hpp"
#include "provider-host/terms_routes/terms_routes.hpp"
#include "provider-host/tool_routes/tool_routes.hpp"
#include "provider-host/project_routes/project_routes.hpp"
#include "provider-host/unity_license_routes/unity_license_routes.hpp"
#include "provider-host/yox_production_routes/production_router.hpp"

namespace kiv::provider_host {

namespace {

// The member `key` of `payload` when the payload is an object and the
// member a string.
const std::string* dispatcher_string_member(const json::Value& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string string_member_or(const json::Value& payload, const char* key, const char* fallback) {
  const std::string* text = dispatcher_string_member(payload, key);
  return text ? *text : std::string(fallback);
}

json::Value handshake_reply(const HostState& state) {
  json::Value reply = json::Value::object();
  reply["contractVersion"] = "0.1";
  reply["supportedContractVersions"] = json::Value::array({"0.1"});
  reply["providerBuildId"] = provider_build_id();
  reply["providerInstanceId"] = state.provider_instance_id;
  reply["downloadIngest"] = state.downloads != nullptr;
  return reply;
}

RequestContext request_context_of(const json::Value& payload) {
  return RequestContext{string_member_or(payload, "method", ""), payload,
                        string_member_or(payload, "requestId", "invalid"),
                        string_member_or(payload, "correlationId", "invalid")};
}

DispatchResult dispatch_request(HostState& state, const json::Value& payload) {
  RequestContext request = request_context_of(payload);
  const std::string* contract = dispatcher_string_member(payload, "contractVersion");
  if (contract == nullptr || *contract != "0.1") {
    return DispatchOutcome::response(build_error_response_envelope(
        request.request_id, request.correlation_id, "kiv.provider.unsupported_contract",
        "errors.provider.unsupportedContract", "validation", {}));
  }

  const MethodFamily family = route_method(request.method);
  switch (family) {
    case MethodFamily::HostMethods: {
      DispatchResult served = handle_application_environment_overlay_task_methods(state, request);
      if (!served) return respond_persistence_error(request, served.error());
      return served;
    }
    case MethodFamily::UnityLicense:
      return DispatchOutcome::response(handle_unity_license_methods(
          state.unity_license, request.method, payload, request.request_id,
          request.correlation_id));
    case MethodFamily::YoxProduction:
      return DispatchOutcome::response(dispatch_yox_production_request(
          state.yox_production_routes, request.method, payload, request.request_id, request.correlation_id));
    case MethodFamily::Network:
      return DispatchOutcome::response(handle_network_methods(
          state.network_probe, payload, request.request_id, request.correlation_id));
    case MethodFamily::Scenario:
      return DispatchOutcome::response(handle_scenario_methods(
          ScenarioRouteServices{state.scenario_guides, state.scenario_planner}, request.method,
          payload, request.request_id, request.correlation_id));
    case MethodFamily::Packages:
      // Without a package backend the router answers "kiv.packages.unavailable".
      return handle_packages_methods(state.packages_backend, state.packages_context, payload,
                                     request.method, request.request_id, request.correlation_id);
    case MethodFamily::Project:
      return DispatchOutcome::response(handle_project_methods(
          state.projects, request.method, payload, request.request_id, request.correlation_id));
    case MethodFamily::PlaySession:
      return DispatchOutcome::response(handle_play_session_request(
          state.play_sessions, payload, request.request_id, request.correlation_id));
    case MethodFamily::Deployment:
      return DispatchOutcome::response(handle_deployment_request(
          state.environment ? state.environment->deployment_service : nullptr, request.request_id,
          request.correlation_id, request.method, payload));
    case MethodFamily::GameWindow:
      return DispatchOutcome::response(
          handle_game_window_request(payload, request.request_id, request.correlation_id));
    case MethodFamily::ManagerApps:
      return DispatchOutcome::response(handle_manager_apps_request(state.environment.get(), payload,
                                                                   request.request_id, request.correlation_id));
    case MethodFamily::InstallerTool:
      return DispatchOutcome::response(handle_installer_tool_request(
          state.tool_sessions, payload, request.request_id, request.correlation_id));
    case MethodFamily::ExternalTool:
      return DispatchOutcome::response(handle_external_tool_request(
          state.tool_sessions, payload, request.request_id, request.correlation_id));
    case MethodFamily::Terms:
      return DispatchOutcome::response(handle_terms_request(state.acquisition ? state.acquisition->terms : nullptr,
                                                            request.method, payload, request.request_id,
                                                            request.correlation_id));
    case MethodFamily::Catalog:
      return DispatchOutcome::response(handle_catalog_request(state.acquisition.get(), state, request.method,
                                                              payload, request.request_id, request.correlation_id));
    case MethodFamily::Dependencies:
      return DispatchOutcome::response(handle_dependencies_request(state.acquisition.get(), request.method, payload,
                                                                   request.request_id, request.correlation_id));
    case MethodFamily::Download:
      return DispatchOutcome::response(
          handle_download_request(state, request.method, payload, request.request_id, request.correlation_id));
    case MethodFamily::Downloads:
      return DispatchOutcome::response(handle_downloads_request(state.acquisition.get(), request.method, payload,
                                                                request.request_id, request.correlation_id));
    case MethodFamily::Library:
      return DispatchOutcome::response(handle_library_request(state, request.method, payload,
                                                              request.request_id, request.correlation_id));
    case MethodFamily::Warehouse:
      return DispatchOutcome::response(handle_warehouse_request(state.acquisition.get(), request.method, payload,
                                                                request.request_id, request.correlation_id));
    case MethodFamily::RecipeDraft:
      return DispatchOutcome::response(handle_recipe_draft_family_request(
          state.acquisition.get(), state.production_records.get(), request.method, payload, request.request_id,
          request.correlation_id));
    case MethodFamily::RecipeExport:
      return DispatchOutcome::response(handle_recipe_export_request(state.production_records.get(),
                                                                    state.projects.get(), payload,
                                                                    request.request_id, request.correlation_id));
    case MethodFamily::Recipe:
      return DispatchOutcome::response(handle_recipe_request(state.production_records.get(), state.acquisition.get(),
                                                             request.method, payload, request.request_id,
                                                             request.correlation_id));
    case MethodFamily::Production:
      // Without the production jobs service every method answers
      // "kiv.production.unavailable".
      return DispatchOutcome::response(handle_production_request(state, request.method, payload, request.request_id,
                                                                 request.correlation_id));
    case MethodFamily::Inspection: {
      const PlanService* plans = state.production_records ? state.production_records->plans.get() : nullptr;
      if (plans == nullptr) {
        return DispatchOutcome::response(
            family_unavailable_response(family, request.request_id, request.correlation_id));
      }
      return DispatchOutcome::response(
          handle_inspection_request(*plans, request.method, payload, request.request_id, request.correlation_id));
    }
    case MethodFamily::Plan:
    case MethodFamily::Job:
    case MethodFamily::Record: {
      const PlanService* plans = state.production_records ? state.production_records->plans.get() : nullptr;
      if (plans == nullptr) {
        return DispatchOutcome::response(
            family_unavailable_response(family, request.request_id, request.correlation_id));
      }
      auto handler = family == MethodFamily::Plan  ? handle_plan_request
                     : family == MethodFamily::Job ? handle_job_request
                                                   : handle_record_request;
      return DispatchOutcome::response(
          handler(*plans, request.method, payload, request.request_id, request.correlation_id));
    }
    default:
      // Every other family works on a service this host was started without.
      return DispatchOutcome::response(
          family_unavailable_response(family, request.request_id, request.correlation_id));
  }
}

}  // namespace

json::Value code_object(std::string_view code) {
  json::Value out = json::Value::object();
  out["code"] = std::string(code);
  return out;
}

DispatchOutcome answer_task_store_failure(const InboundFrame& frame, const orchestrator::TaskStoreError& error) {
  if (frame.kind == "request") return respond_persistence_error(request_context_of(frame.payload), error);
  return DispatchOutcome::protocol_error(code_object("kiv.provider.persistence_failed"));
}

DispatchResult dispatch_frame(HostState& state, const InboundFrame& frame) {
  const std::string& kind = frame.kind;
  if (kind == "request") return dispatch_request(state, frame.payload);
  if (kind == "handshake") {
    if (!frame.payload.is_null()) {
      return DispatchOutcome::protocol_error(code_object("kiv.provider.invalid_handshake"));
    }
    return DispatchOutcome::response(handshake_reply(state));
  }
  if (kind == "prepare_shutdown") return handle_prepare_shutdown(state, frame.payload);
  if (kind == "continue_shutdown") return handle_continue_shutdown(state, frame.payload);
  return DispatchOutcome::response(code_object("kiv.provider.unknown_frame_kind"));
}

}  // namespace kiv::provider_host
