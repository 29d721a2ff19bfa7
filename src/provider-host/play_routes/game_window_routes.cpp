#include "provider-host/play_routes/game_window_routes.hpp"

#include <nlohmann/json.hpp>

#include "provider-host/play_routes/play_route_checks.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

bool is_valid_request(const json::Value& payload) {
  // "contractVersion" is the dispatcher's to check.
  return has_exactly_members(payload, {"contractVersion", "requestId", "correlationId", "kind", "method", "params"}) &&
         member_is_text(payload, "kind", "query") && member_is_non_empty_text(payload, "requestId") &&
         member_is_non_empty_text(payload, "correlationId") && payload["params"].is_object() &&
         payload["params"].empty();
}

json::Value observe_game_window(const NoServices&, const MethodCall& call) {
  static const orchestrator::SystemClock clock;
  return handle_game_window_request(*project_manager::system_game_window_source(), clock, call.payload,
                                    call.request_id, call.correlation_id);
}

constexpr GameWindowMethodRow kGameWindowMethods[] = {
    {"environment.observeGameWindow", MethodKind::Query, HostService::Host, "environment.observeGameWindow",
     observe_game_window},
};

}  // namespace

std::span<const GameWindowMethodRow> game_window_method_table() { return kGameWindowMethods; }

json::Value handle_game_window_request(const json::Value& payload, std::string_view request_id,
                                       std::string_view correlation_id) {
  return observe_game_window(NoServices{}, method_call("environment.observeGameWindow", payload, request_id,
                                                       correlation_id));
}

json::Value handle_game_window_request(const project_manager::GameWindowSource& source,
                                       const orchestrator::Clock& clock, const json::Value& payload,
                                       std::string_view request_id, std::string_view correlation_id) {
  if (!is_valid_request(payload)) {
    return build_error_response_envelope(request_id, correlation_id, "kiv.game_window.invalid_params",
                                         "errors.gameWindow.invalidParams", "validation", {});
  }
  auto observation = project_manager::observe_game_window(source, clock);
  if (!observation) {
    return build_error_response_envelope(request_id, correlation_id, "kiv.game_window.unavailable",
                                         "errors.gameWindow.unavailable", "unavailable", {});
  }
  json::Value value = json::Value::object();
  value["gameWindow"] = to_json_value(*observation);
  return build_ok_response_envelope(request_id, std::move(value));
}

}  // namespace kiv::provider_host
