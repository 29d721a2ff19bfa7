// The capability table: which operations this process can serve at the
// moment, so that the front end hides or disables the others instead of
// calling them. Built anew for every application snapshot from the host's
// services as they are then.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/host_state.hpp"

namespace kiv::provider_host {

inline constexpr std::size_t kCapabilityCount = 80;

// The 80 entries {"operationId", "availability"} in their fixed order; the
// three deployment-side entries also carry "reason" when unavailable. An
// entry is available exactly when the service that answers its methods is
// present (and, where it has one, its readiness query answers yes): the
// same handles its handler reads. Asks each service query once; changes
// nothing and cannot fail.
json::Value build_capability_operations(const HostState& state);

// The entry of a deployment-side operation; when unavailable it carries the
// "reason" of an absent deployment service ("kiv.deployment.unavailable").
json::Value deployment_capability_entry(bool available, std::string_view operation_id);

}  // namespace kiv::provider_host
