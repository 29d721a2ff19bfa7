// The query "environment.inspectManagerApps": which Unity and VRChat
// project-manager applications (Unity Hub, the VRChat Creator Companion,
// ALCOM) are installed, answered as {"managerApps": record}. Detection
// looks afresh on every call and reports what it found inside the record,
// never as an error.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct EnvironmentService;

// The family's one method, over the environment service (which may be
// absent).
using ManagerAppsMethodRow = MethodRow<const EnvironmentService* const, json::Value>;
std::span<const ManagerAppsMethodRow> manager_apps_method_table();

inline constexpr std::string_view kManagerAppsInvalidParamsCode = "kiv.manager_apps.invalid_params";
inline constexpr std::string_view kManagerAppsUnavailableCode = "kiv.manager_apps.unavailable";
inline constexpr std::string_view kManagerAppsMessageKey = "errors.playSession.unavailable";

// The response envelope. "kiv.manager_apps.invalid_params" unless, checked in
// this order, "kind" is "query", "contractVersion" is "0.1", "requestId" and
// "correlationId" are non-empty texts, the payload has exactly the six
// members "contractVersion", "requestId", "correlationId", "kind", "method"
// and "params", and "params" is an empty object; then
// "kiv.manager_apps.unavailable" without the environment service. Detection
// reads "LOCALAPPDATA" and "ProgramFiles" through `env`.
json::Value handle_manager_apps_request(const EnvironmentService* environment, const json::Value& payload,
                                        std::string_view request_id, std::string_view correlation_id,
                                        const orchestrator::EnvironmentReader& env = orchestrator::process_environment());

}  // namespace kiv::provider_host
