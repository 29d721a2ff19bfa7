// The query "environment.observeGameWindow": where the game's main window
// is, answered as {"gameWindow": observation}. It needs no service of the
// host and observes afresh on every call.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/game_window/game_window.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

// The family's one method, over the system's own game window source.
using GameWindowMethodRow = MethodRow<const NoServices, json::Value>;
std::span<const GameWindowMethodRow> game_window_method_table();

// The response envelope: "kiv.game_window.invalid_params" for a request
// that is not an object of exactly "contractVersion", "requestId",
// "correlationId", "kind" ("query"), "method" and "params" (an empty
// object), with non-empty ids; "kiv.game_window.unavailable" when the
// process listing or the window enumeration fails. Observes through the
// machine's game-window source and the system clock.
json::Value handle_game_window_request(const json::Value& payload, std::string_view request_id,
                                       std::string_view correlation_id);

// The same over the given source and clock.
json::Value handle_game_window_request(const project_manager::GameWindowSource& source,
                                       const orchestrator::Clock& clock, const json::Value& payload,
                                       std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
