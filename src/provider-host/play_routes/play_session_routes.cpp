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

constexpr std::string_view kObservePlay = "environment.observePlay";
constexpr std::string_view kStartPlay = "environment.startPlay";
constexpr std::string_view kStopPlay = "environment.stopPlay";
constexpr std::string_view kMessageKey = "errors.playSession.unavailable";

json::Value play_error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                       std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, code, kMessageKey, category, {});
}

std::string play_session_routes_text_member(const json::Value& payload, const char* key) {
  if (!payload.is_object()) return {};
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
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
  if (!query && !project_manager::is_valid_play_command_id(play_session_routes_text_member(payload, "commandId"))) return std::nullopt;
  return route;
}

}  // namespace

json::Value handle_play_session_request(const std::shared_ptr<project_manager::PlaySessionService>& service,
                                        const json::Value& payload, std::string_view request_id,
                                        std::string_view correlation_id) {
  const std::string method = play_session_routes_text_member(payload, "method");
  const auto route = check_request(payload, method == kObservePlay);
  if (!route) return play_error(request_id, correlation_id, "kiv.play_session.invalid_params", "validation");
  if (!service) return play_error(request_id, correlation_id, "kiv.play_session.unavailable", "unavailable");

  const std::string command_id = play_session_routes_text_member(payload, "commandId");
  Result<orchestrator::PlaySnapshot, PlayError> answer = Err(PlayError::Unavailable);
  if (method == kObservePlay) {
    answer = service->snapshot(*route);
  } else if (method == kStopPlay) {
    answer = service->stop(*route, command_id);
  } else if (method == kStartPlay) {
    answer = service->start(*route, command_id);
  } else {
    return play_error(request_id, correlation_id, "kiv.play_session.invalid_params", "validation");
  }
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
