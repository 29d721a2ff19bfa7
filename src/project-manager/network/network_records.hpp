// What the network probe measures and how the network routes report it:
// the probed targets, the outcome of each probe, website observations with
// their optional regional latency statistics, the intent of a network check
// and its report.
//
// The JSON forms (key order, null against left-out members, value names)
// are wire format read by the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::project_manager {

using orchestrator::NetworkRoute;
using orchestrator::RegionPreference;
// The region a network check detected or went by: "china_mainland",
// "other" or "unknown" (the same vocabulary as the editor download region).
using NetworkRegion = orchestrator::DownloadRegion;

// The online services a network check can probe, in their fixed order.
enum class NetworkTarget : std::uint8_t { SteamStore, SteamCommunity, SteamDownload, VrchatWeb, PicoConnect };
KIV_JSON_CODEC(NetworkTarget);
std::string_view to_string(NetworkTarget value);

// The outcome of one probe.
enum class ProbeStatus : std::uint8_t {
  Reachable,         // a 2xx response
  HttpError,         // any other response that is not a redirect
  Redirected,        // a 3xx response that was not followed
  Timeout,           // out of time
  ConnectionFailed,  // any other transport failure
  ProbeError,        // the probe could not run
};
KIV_JSON_CODEC(ProbeStatus);
std::string_view to_string(ProbeStatus value);

// One probed target; "httpStatus" is null when no response arrived.
struct NetworkObservation {
  NetworkTarget target = NetworkTarget::SteamStore;
  ProbeStatus status = ProbeStatus::ProbeError;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint16_t> http_status;

  bool operator==(const NetworkObservation&) const = default;
};
KIV_JSON_CODEC(NetworkObservation);

// Timing statistics of repeated measurements of one endpoint.
struct RegionalMeasurement {
  std::uint64_t median_ms = 0;
  std::uint64_t p90_ms = 0;
  std::uint32_t samples = 0;
  std::uint32_t connections = 0;
  bool via_proxy = false;

  bool operator==(const RegionalMeasurement&) const = default;
};
KIV_JSON_CODEC(RegionalMeasurement);

// One tested web site; "regional" is left out when no repeated
// measurements were made, and is then the last key.
struct WebsiteObservation {
  std::string url;
  ProbeStatus status = ProbeStatus::ProbeError;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint16_t> http_status;
  std::optional<RegionalMeasurement> regional;

  bool operator==(const WebsiteObservation&) const = default;
};
KIV_JSON_CODEC(WebsiteObservation);

// What a network check probes: the play route's services and the region
// the user prefers. Read from request parameters: both members required,
// unknown keys refused, or an array of exactly the two values.
struct NetworkIntent {
  NetworkRoute route = NetworkRoute::DesktopPlay;
  RegionPreference region = RegionPreference::Auto;

  bool operator==(const NetworkIntent&) const = default;
};
KIV_JSON_CODEC(NetworkIntent);

inline constexpr std::string_view kNetworkReportSchemaVersion = "0.1";

// The answer of a network check.
struct NetworkReport {
  std::string schema_version{kNetworkReportSchemaVersion};
  NetworkIntent intent;
  NetworkRegion detected_region = NetworkRegion::Unknown;
  NetworkRegion effective_region = NetworkRegion::Unknown;
  std::string captured_at;
  std::uint64_t duration_ms = 0;
  std::vector<NetworkObservation> results;

  bool operator==(const NetworkReport&) const = default;
};
KIV_JSON_CODEC(NetworkReport);

}  // namespace kiv::project_manager
