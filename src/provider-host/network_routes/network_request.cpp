#include "provider-host/network_routes/network_request.hpp"

#include <array>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/records/task_records.hpp"
#include "project-manager/network/probe_url.hpp"
#include "provider-host/params/network_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

constexpr std::array<std::string_view, 6> kEnvelopeMembers = {
    "contractVersion", "requestId", "correlationId", "kind", "method", "params"};

bool is_non_empty_text(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

const json::Value& network_request_member_or_null(const json::Value& object, const char* key) {
  static const json::Value null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace

bool is_network_request_envelope(const json::Value& payload) {
  if (!payload.is_object() || payload.size() != kEnvelopeMembers.size()) return false;
  for (auto key : kEnvelopeMembers) {
    if (!payload.contains(key)) return false;
  }
  if (!request_kind_is(payload, "query")) return false;
  return is_non_empty_text(payload, "requestId") && is_non_empty_text(payload, "correlationId");
}

std::optional<std::string> refuse_website_urls(const std::vector<std::string>& urls) {
  if (urls.empty()) return "no address";
  if (urls.size() > kMaxWebsiteTestUrls) return "more than 12 addresses";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (!project_manager::check_https_probe_url(urls[i])) {
      return "address " + std::to_string(i) + " is not a probe address";
    }
  }
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (!seen.insert(urls[i]).second) return "address " + std::to_string(i) + " repeats an earlier one";
  }
  return std::nullopt;
}

Result<NetworkRequest, std::string> read_network_request(const json::Value& payload) {
  if (!is_network_request_envelope(payload)) return Err(std::string("request envelope refused"));
  const auto& method = payload["method"];
  const auto& params = network_request_member_or_null(payload, "params");
  if (method.is_string() && method.get_ref<const std::string&>() == kTestWebsitesMethod) {
    auto websites = json::from_value<network::Websites>(params);
    if (!websites) return Err("params: " + websites.error().message);
    if (auto why = refuse_website_urls(websites->urls)) return Err(std::move(*why));
    return NetworkRequest(WebsiteTestRequest{std::move(websites->urls)});
  }
  auto check = json::from_value<network::Params>(params);
  if (!check) return Err("params: " + check.error().message);
  return NetworkRequest(NetworkCheckRequest{check->intent});
}

json::Value network_report_value(const project_manager::NetworkReport& report) {
  json::Value out = json::Value::object();
  out["networkReport"] = json::to_value(report);
  return out;
}

json::Value website_tests_value(const std::vector<project_manager::WebsiteObservation>& observations) {
  json::Value out = json::Value::object();
  json::Value list = json::Value::array();
  for (const auto& observation : observations) list.push_back(json::to_value(observation));
  out["websiteTests"] = std::move(list);
  return out;
}

json::Value network_invalid_intent_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, kNetworkInvalidIntentCode,
                                       kNetworkMessageKey,
                                       orchestrator::to_string(orchestrator::ErrorCategory::Validation), {});
}

json::Value network_unavailable_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, kNetworkUnavailableCode,
                                       kNetworkMessageKey,
                                       orchestrator::to_string(orchestrator::ErrorCategory::Unavailable), {});
}

}  // namespace kiv::provider_host
