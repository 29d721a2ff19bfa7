// The network methods: "environment.checkNetwork" probes the online services
// of a play route and reports the region that counts; "environment.testWebsites"
// probes up to twelve https addresses. The request is checked in full before
// the probe service is consulted.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/host/method_table.hpp"
#include "project-manager/network/network_check.hpp"
#include "project-manager/network/network_probe.hpp"

namespace kiv::provider_host {

// The probe runner and the clock that stamps network reports. Both are
// shared and only called, never locked, by the routes.
struct NetworkProbeService {
  std::shared_ptr<const project_manager::NetworkProbe> probe;
  std::shared_ptr<const orchestrator::Clock> clock;
  // The monotonic clock that times a network check (tests replace it).
  project_manager::MonotonicNow monotonic_now = std::chrono::steady_clock::now;
};

// The response envelope of either method: invalid intent for a refused
// envelope, params or address list; unavailable when there is no probe
// service; otherwise {"networkReport": report} or {"websiteTests": [...]}.
// Blocks while the probes run; never a store failure, never an event.
// The family's methods; a handler reads its request before it asks for the
// probe service, which may be absent.
using NetworkMethodRow = MethodRow<const std::shared_ptr<const NetworkProbeService>, json::Value>;
std::span<const NetworkMethodRow> network_method_table();

json::Value handle_network_methods(const std::shared_ptr<const NetworkProbeService>& service,
                                   const json::Value& payload, std::string_view request_id,
                                   std::string_view correlation_id);

}  // namespace kiv::provider_host
