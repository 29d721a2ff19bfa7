#include "provider-host/network_routes/network_routes.hpp"

#include <variant>

#include <nlohmann/json.hpp>

#include "provider-host/network_routes/network_request.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

json::Value handle_network_methods(const std::shared_ptr<const NetworkProbeService>& service,
                                   const json::Value& payload, std::string_view request_id,
                                   std::string_view correlation_id) {
  auto request = read_network_request(payload);
  if (!request) return network_invalid_intent_response(request_id, correlation_id);
  if (!service || !service->probe || !service->clock) {
    return network_unavailable_response(request_id, correlation_id);
  }
  if (const auto* websites = std::get_if<WebsiteTestRequest>(&*request)) {
    return build_ok_response_envelope(request_id,
                                      website_tests_value(service->probe->test_websites(websites->urls)));
  }
  const auto& check = std::get<NetworkCheckRequest>(*request);
  auto report =
      project_manager::run_network_check(*service->probe, *service->clock, check.intent, service->monotonic_now);
  return build_ok_response_envelope(request_id, network_report_value(report));
}

}  // namespace kiv::provider_host
