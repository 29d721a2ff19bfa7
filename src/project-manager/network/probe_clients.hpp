// What one network probe works with (endpoints, time limits, the HTTPS
// client factory, loopback routes for tests, name lookup, environment) and
// the three client profiles built from it:
//
//   check      "KIV-Network-Check/0.1"       redirects by the check rule of its target
//   website    "KIV-Website-Test/0.1"        redirects by the website rule of its URL
//   reference  "KIV-Regional-Reference/0.1"  no redirects, one kept connection
//
// All are https-only with certificate checks on, and configure no proxy of
// their own (libcurl's default of honouring the proxy variables stays).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/http_client.hpp"
#include "project-manager/network/network_endpoints.hpp"
#include "project-manager/network/proxy_detection.hpp"
#include "project-manager/network/resolver.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kCheckUserAgent = "KIV-Network-Check/0.1";
inline constexpr std::string_view kWebsiteUserAgent = "KIV-Website-Test/0.1";
inline constexpr std::string_view kReferenceUserAgent = "KIV-Regional-Reference/0.1";

struct ProbeLimits {
  std::chrono::milliseconds connect{4'000};   // per request
  std::chrono::milliseconds request{6'000};   // per request, body included
  std::chrono::milliseconds check{8'000};     // a whole network check
  std::chrono::milliseconds websites{8'000};  // the plain website probes
  std::chrono::milliseconds website_test{20'000};  // until the last regional request starts
  std::chrono::milliseconds proxy_phase{2'000};
  std::chrono::milliseconds pacing{150};  // between samples of one regional URL
};

struct ProbeContext {
  NetworkEndpoints endpoints = shipped_network_endpoints();
  ProbeLimits limits;
  platform::HttpExchangeClientFactory make_client = platform::make_curl_exchange_client;
  // Tests and fixtures: every endpoint host served on loopback.
  std::shared_ptr<const platform::HttpLoopbackRoutes> loopback;
  std::shared_ptr<const Resolver> resolver = make_system_resolver();
  EnvironmentReader environment = orchestrator::process_environment();
};

using ProbeClient = std::shared_ptr<platform::HttpClient>;

// The check client for `target`, or with no target one that follows no
// redirect (the trace request).
Result<ProbeClient, std::string> build_check_client(const ProbeContext& context, std::optional<NetworkTarget> target,
                                                    std::shared_ptr<platform::HttpCancellation> cancellation);

// The website client for `probed_url`.
Result<ProbeClient, std::string> build_website_client(const ProbeContext& context, const std::string& probed_url,
                                                      std::shared_ptr<platform::HttpCancellation> cancellation);

// Up to `count` reference clients; one that cannot be built is left out,
// and the list is never padded.
std::vector<ProbeClient> build_reference_clients(const ProbeContext& context, std::size_t count,
                                                 std::shared_ptr<platform::HttpCancellation> cancellation);

}  // namespace kiv::project_manager
