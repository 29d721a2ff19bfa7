// The network check behind "environment.checkNetwork": chooses the targets
// of the play route, lets the probe measure them, settles which region
// counts, stamps the report and times the whole check. It does no network
// work of its own and has no error result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orchestrator/time/clock.hpp"
#include "project-manager/network/network_probe.hpp"

namespace kiv::project_manager {

// steam_store, steam_community, steam_download, vrchat_web, then
// pico_connect for the PICO route.
std::vector<NetworkTarget> network_check_targets(NetworkRoute route);

// Region detection is asked for only when the user left the region to it.
constexpr bool should_detect_region(RegionPreference preference) {
  return preference == RegionPreference::Auto;
}

// "auto" takes the detected region ("unknown" included); an explicit
// preference wins whatever was detected.
NetworkRegion effective_region(RegionPreference preference, NetworkRegion detected);

// Whole milliseconds of an elapsed time, rounded down; zero when negative.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed);

// The report of a finished check: the intent unchanged, the detected region
// as it came, the observations unchanged and in their order.
NetworkReport build_network_report(const NetworkIntent& intent, NetworkCheckAnswer answer,
                                   std::string captured_at, std::uint64_t duration_ms);

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// Runs the check on the caller's thread. "capturedAt" is read from `clock`
// after the probes; "durationMs" covers choosing the targets, the probes and
// reading the clock.
NetworkReport run_network_check(const NetworkProbe& probe, const orchestrator::Clock& clock,
                                const NetworkIntent& intent,
                                const MonotonicNow& now = std::chrono::steady_clock::now);

}  // namespace kiv::project_manager
