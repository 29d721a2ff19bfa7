// The request checks and answer shapes of "environment.checkNetwork" and
// "environment.testWebsites". Every check that needs no probe is here, in
// the order the routes apply them; a refusal is answered with the
// invalid-intent error, a missing probe service with the unavailable one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "project-manager/network/network_records.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kNetworkInvalidIntentCode = "kiv.network.invalid_intent";
inline constexpr std::string_view kNetworkUnavailableCode = "kiv.network.unavailable";
inline constexpr std::string_view kNetworkMessageKey = "errors.network.failed";
inline constexpr std::string_view kTestWebsitesMethod = "environment.testWebsites";
inline constexpr std::string_view kCheckNetworkMethod = "environment.checkNetwork";
// The most addresses one website test takes.
inline constexpr std::size_t kMaxWebsiteTestUrls = 12;

// The payload is an object with exactly the members "contractVersion",
// "requestId", "correlationId", "kind", "method" and "params" (any order);
// "kind" is the text "query"; "requestId" and "correlationId" are texts of
// at least one byte. "contractVersion" is left to the dispatcher.
bool is_network_request_envelope(const json::Value& payload);

// 1 to 12 addresses, each passing the probe-address check, pairwise
// distinct (exact text). Nullopt when accepted, else why not.
std::optional<std::string> refuse_website_urls(const std::vector<std::string>& urls);

struct NetworkCheckRequest {
  project_manager::NetworkIntent intent;
  bool operator==(const NetworkCheckRequest&) const = default;
};
struct WebsiteTestRequest {
  std::vector<std::string> urls;
  bool operator==(const WebsiteTestRequest&) const = default;
};
using NetworkRequest = std::variant<NetworkCheckRequest, WebsiteTestRequest>;

// The envelope, then the method: exactly "environment.testWebsites" reads
// `Websites` from "params" and checks the addresses; anything else reads
// `Params` for the network check. The error text says which check refused
// (for logs and tests); the front end only ever gets the invalid-intent
// error, never this text.
Result<NetworkRequest, std::string> read_network_request(const json::Value& payload);

// {"networkReport": report} and {"websiteTests": [observation, ...]}, the
// success values of the two methods.
json::Value network_report_value(const project_manager::NetworkReport& report);
json::Value website_tests_value(const std::vector<project_manager::WebsiteObservation>& observations);

// The error envelopes: category "validation" and "unavailable", both with
// message key "errors.network.failed", the request's correlation id and no
// params.
json::Value network_invalid_intent_response(std::string_view request_id, std::string_view correlation_id);
json::Value network_unavailable_response(std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
