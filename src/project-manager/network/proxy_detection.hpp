// Whether requests to a regional reference endpoint are likely to pass a
// proxy: its name resolves into 198.18.0.0/15 (the benchmarking block that
// transparent proxies and "fake IP" tunnels hand out), or the environment
// names an https or catch-all proxy that does not exclude the host. Only
// reported; the probe's clients are not configured from it.
#pragma once

#include <chrono>
#include <string_view>

#include "orchestrator/environment/environment_defaults.hpp"
#include "project-manager/network/resolver.hpp"

namespace kiv::project_manager {

using orchestrator::EnvironmentReader;

// From the environment alone: an https proxy ("HTTPS_PROXY", then
// "https_proxy") or a catch-all proxy ("ALL_PROXY", then "all_proxy") is set
// (a variable counts when it holds valid UTF-8 and is not empty), and no
// piece of the exclusions ("NO_PROXY", then "no_proxy", split at commas,
// trimmed, one leading "." removed) is "*", equals the host or is a domain
// the host ends in. Comparisons are byte for byte.
bool env_proxy_applies(std::string_view host, const EnvironmentReader& environment);

// True when `url`'s host resolves (with port 443, answered by
// `lookup_deadline`) to an IPv4 address in 198.18.0.0/15; otherwise the
// environment rule for the host. A URL that does not parse or has no host
// answers false. Never fails.
bool detect_proxy_path(std::string_view url, const Resolver& resolver, const EnvironmentReader& environment,
                       std::chrono::steady_clock::time_point lookup_deadline);

}  // namespace kiv::project_manager
