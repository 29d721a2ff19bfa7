#include "project-manager/network/network_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::project_manager {

using json::field;
using json::Unknown;

namespace {

constexpr auto kTarget = json::enumeration<NetworkTarget>(
    "NetworkTarget", "steam_store", "steam_community", "steam_download", "vrchat_web", "pico_connect");
constexpr auto kStatus = json::enumeration<ProbeStatus>(
    "ProbeStatus", "reachable", "http_error", "redirected", "timeout", "connection_failed",
    "probe_error");

constexpr auto kNetworkObservation = json::record<NetworkObservation>(
    "NetworkObservation", Unknown::Refuse,
    field("target", &NetworkObservation::target),
    field("status", &NetworkObservation::status),
    field("elapsedMs", &NetworkObservation::elapsed_ms),
    field("httpStatus", &NetworkObservation::http_status));

constexpr auto kRegional = json::record<RegionalMeasurement>(
    "RegionalMeasurement", Unknown::Refuse,
    field("medianMs", &RegionalMeasurement::median_ms),
    field("p90Ms", &RegionalMeasurement::p90_ms),
    field("samples", &RegionalMeasurement::samples),
    field("connections", &RegionalMeasurement::connections),
    field("viaProxy", &RegionalMeasurement::via_proxy));

constexpr auto kWebsiteObservation = json::record<WebsiteObservation>(
    "WebsiteObservation", Unknown::Refuse,
    field("url", &WebsiteObservation::url),
    field("status", &WebsiteObservation::status),
    field("elapsedMs", &WebsiteObservation::elapsed_ms),
    field("httpStatus", &WebsiteObservation::http_status),
    field("regional", &WebsiteObservation::regional).omit_when_absent());

constexpr auto kNetworkIntent = json::record<NetworkIntent>(
    "NetworkIntent", Unknown::Refuse,
    field("route", &NetworkIntent::route),
    field("region", &NetworkIntent::region));

constexpr auto kNetworkReport = json::record<NetworkReport>(
    "NetworkReport", Unknown::Refuse,
    field("schemaVersion", &NetworkReport::schema_version),
    field("intent", &NetworkReport::intent),
    field("detectedRegion", &NetworkReport::detected_region),
    field("effectiveRegion", &NetworkReport::effective_region),
    field("capturedAt", &NetworkReport::captured_at),
    field("durationMs", &NetworkReport::duration_ms),
    field("results", &NetworkReport::results));

}  // namespace

KIV_JSON_ENUM(NetworkTarget, kTarget)
KIV_JSON_ENUM(ProbeStatus, kStatus)
KIV_JSON_RECORD(NetworkObservation, kNetworkObservation)
KIV_JSON_RECORD(RegionalMeasurement, kRegional)
KIV_JSON_RECORD(WebsiteObservation, kWebsiteObservation)
KIV_JSON_RECORD(NetworkIntent, kNetworkIntent)
KIV_JSON_RECORD(NetworkReport, kNetworkReport)

std::string_view to_string(NetworkTarget value) { return json::wire_name(value, kTarget); }
std::string_view to_string(ProbeStatus value) { return json::wire_name(value, kStatus); }

}  // namespace kiv::project_manager
