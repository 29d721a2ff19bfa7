#include "provider-host/network_routes/network_routes.hpp"

#include <variant>

#include <nlohmann/json.hpp>

#include "provider-host/network_routes/network_request.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_network_routes {

using NetworkServicePtr = std::shared_ptr<const NetworkProbeService>;

// The request as its method reads it, or the refusal; then the service,
// or its "unavailable" answer.
template <class Request>
Result<Request, json::Value> read_network_call(const NetworkServicePtr& service, const MethodCall& call) {
  auto request = read_network_request(call.payload);
  if (!request) return Err(network_invalid_intent_response(call.request_id, call.correlation_id));
  if (!service || !service->probe || !service->clock) {
    return Err(network_unavailable_response(call.request_id, call.correlation_id));
  }
  return std::get<Request>(std::move(*request));
}

json::Value check_network(const NetworkServicePtr& service, const MethodCall& call) {
  auto check = read_network_call<NetworkCheckRequest>(service, call);
  if (!check) return std::move(check).error();
  auto report =
      project_manager::run_network_check(*service->probe, *service->clock, check->intent, service->monotonic_now);
  return build_ok_response_envelope(call.request_id, network_report_value(report));
}

json::Value test_websites(const NetworkServicePtr& service, const MethodCall& call) {
  auto websites = read_network_call<WebsiteTestRequest>(service, call);
  if (!websites) return std::move(websites).error();
  return build_ok_response_envelope(call.request_id, website_tests_value(service->probe->test_websites(websites->urls)));
}

constexpr NetworkMethodRow kNetworkMethods[] = {
    {"environment.checkNetwork", MethodKind::Query, HostService::NetworkProbe, "environment.checkNetwork",
     check_network},
    {"environment.testWebsites", MethodKind::Query, HostService::NetworkProbe, "environment.testWebsites",
     test_websites},
};

}  // namespace detail_network_routes

std::span<const NetworkMethodRow> network_method_table() { return detail_network_routes::kNetworkMethods; }

json::Value handle_network_methods(const std::shared_ptr<const NetworkProbeService>& service,
                                   const json::Value& payload, std::string_view request_id,
                                   std::string_view correlation_id) {
  using namespace detail_network_routes;
  const std::string method = json::text_member(payload, "method");
  const NetworkMethodRow* row = find_method_row(network_method_table(), method);
  // Any other name is read as a network check.
  const auto handle = row != nullptr ? row->handle : check_network;
  return handle(service, method_call(method, payload, request_id, correlation_id));
}

}  // namespace kiv::provider_host
