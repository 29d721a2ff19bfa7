// The play-session methods: "environment.observePlay" (a query),
// "environment.startPlay" and "environment.stopPlay" (commands). The request
// is checked in full before the service is consulted; each method answers
// at once with {"playSession": snapshot}, and the effects of a start or a
// stop show in later snapshots.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/session_snapshots.hpp"
#include "project-manager/play_session/play_host.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::project_manager {
class PlaySessionService;
}

namespace kiv::provider_host {

// The response envelope. Errors, all with the message key
// "errors.playSession.unavailable": "kiv.play_session.invalid_params" for a
// request that does not have exactly the method's members in their forms,
// "kiv.play_session.unavailable" without a service or when the service
// cannot answer, "kiv.play_session.invalid_command" for a command id the
// service refuses (reused for another route or action, or a full register).
// The family's methods over the play session service; a handler runs once
// the request's members, kind and route passed.
using PlaySessionAnswer = Result<orchestrator::PlaySnapshot, project_manager::PlayError>;
using PlaySessionMethodRow = MethodRow<project_manager::PlaySessionService, PlaySessionAnswer>;
std::span<const PlaySessionMethodRow> play_session_method_table();

json::Value handle_play_session_request(const std::shared_ptr<project_manager::PlaySessionService>& service,
                                        const json::Value& payload, std::string_view request_id,
                                        std::string_view correlation_id);

}  // namespace kiv::provider_host
