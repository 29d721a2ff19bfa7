#include "provider-host/play_routes/play_session_routes.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "project-manager/play_session/play_session_service.hpp"
#include "project-manager/play_session/play_session_state.hpp"
#include "provider-host/play_routes/play_route_checks.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

using project_manager::NetworkRoute;
using project_manager::PlayError;

constexpr std::string_view kMessageKey = "errors.playSession.unavailable";

json::Value play_error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                       std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, code, kMessageKey, category, {});
}

std::optional<NetworkRoute> route_of(const json::Value& params) {
  if (!has_exactly_members(params, {"route"})) return std::nullopt;
  const json::Value& route = params["route"];
  if (!route.is_string()) return std::nullopt;
  if (route == "desktop_play") return NetworkRoute::DesktopPlay;
  if (route == "pico_pcvr") return NetworkRoute::PicoPcvr;
  return std::nullopt;
}

// Whether the payload has the method's members in their forms; the route
// when it has.
std::optional<NetworkRoute> check_request(const json::Value& payload, bool query) {
  const bool members =
      query ? has_exactly_members(payload, {"contractVersion", "requestId", "correlationId", "kind", "method", "params"})
            : has_exactly_members(payload, {"contractVersion", "requestId", "correlationId", "kind", "method",
                                            "params", "commandId"});
  if (!members || !member_is_text(payload, "contractVersion", "0.1") ||
      !member_is_text(payload, "kind", query ? "query" : "command") ||
      !member_is_non_empty_text(payload, "requestId") || !member_is_non_empty_text(payload, "correlationId")) {
    return std::nullopt;
  }
  auto route = route_of(payload["params"]);
  if (!route) return std::nullopt;
  if (!query && !project_manager::is_valid_play_command_id(json::text_member(payload, "commandId"))) {
    return std::nullopt;
  }
  return route;
}

// The route of a request `check_request` passed.
NetworkRoute checked_route(const MethodCall& call) { return *route_of(call.payload["params"]); }

PlaySessionAnswer observe_play(project_manager::PlaySessionService& service, const MethodCall& call) {
  return service.snapshot(checked_route(call));
}

PlaySessionAnswer start_play(project_manager::PlaySessionService& service, const MethodCall& call) {
  return service.start(checked_route(call), json::text_member(call.payload, "commandId"));
}

PlaySessionAnswer stop_play(project_manager::PlaySessionService& service, const MethodCall& call) {
  return service.stop(checked_route(call), json::text_member(call.payload, "commandId"));
}

constexpr PlaySessionMethodRow kPlaySessionMethods[] = {
    {"environment.observePlay", MethodKind::Query, HostService::PlaySessions, "environment.observePlay",
     observe_play},
    {"environment.startPlay", MethodKind::Command, HostService::PlaySessions, "environment.startPlay", start_play},
    {"environment.stopPlay", MethodKind::Command, HostService::PlaySessions, "environment.stopPlay", stop_play},
};

}  // namespace

std::span<const PlaySessionMethodRow> play_session_method_table() { return kPlaySessionMethods; }

json::Value handle_play_session_request(const std::shared_ptr<project_manager::PlaySessionService>& service,
                                        const json::Value& payload, std::string_view request_id,
                                        std::string_view correlation_id) {
  const std::string method = json::text_member(payload, "method");
  const PlaySessionMethodRow* row = find_method_row(play_session_method_table(), method);
  // A name outside the table is checked as a command, then refused.
  const auto route = check_request(payload, row != nullptr && row->kind == MethodKind::Query);
  if (!route) return play_error(request_id, correlation_id, "kiv.play_session.invalid_params", "validation");
  if (!service) return play_error(request_id, correlation_id, "kiv.play_session.unavailable", "unavailable");
  if (row == nullptr) return play_error(request_id, correlation_id, "kiv.play_session.invalid_params", "validation");

  PlaySessionAnswer answer = row->handle(*service, method_call(method, payload, request_id, correlation_id));
  if (!answer) {
    if (answer.error() == PlayError::InvalidCommand) {
      return play_error(request_id, correlation_id, "kiv.play_session.invalid_command", "validation");
    }
    return play_error(request_id, correlation_id, "kiv.play_session.unavailable", "unavailable");
  }
  json::Value value = json::Value::object();
  value["playSession"] = to_json_value(*answer);
  return build_ok_response_envelope(request_id, std::move(value));
}

}  // namespace kiv::provider_host
