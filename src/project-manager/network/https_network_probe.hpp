// The network probe over HTTPS. Every call runs its probes concurrently on
// threads of its own and returns only when all of them have ended: at a
// budget the unfinished transfers are cancelled and joined. Nothing is
// cached between calls; the probe itself only holds its context.
//
// Website tests share one process-wide reader/writer lock: plain website
// probing holds it shared, a regional measurement exclusively, so that
// regional samples never compete with other probe traffic.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "common/shared_mutex.hpp"
#include "project-manager/network/network_probe.hpp"
#include "project-manager/network/probe_clients.hpp"

namespace kiv::project_manager {

common::SharedMutex& regional_probe_lock();

// One HEAD to the target's probe URL with its check client; the status code
// decides the status, a failure its kind. "elapsedMs" from the probe's start.
NetworkObservation probe_target(const ProbeContext& context, NetworkTarget target,
                                std::shared_ptr<platform::HttpCancellation> cancellation);

// With `detect` false, "unknown" without a request. Otherwise one GET of the
// trace endpoint (no redirects); a failure, a status outside 200..299 or a
// body over 8192 bytes gives "unknown", else the body's "loc=" line decides.
NetworkRegion detect_trace_region(const ProbeContext& context, bool detect,
                                  std::shared_ptr<platform::HttpCancellation> cancellation);

// For each target in order, the first collected observation of that target,
// or "timeout" with the time from `start` to `now`.
std::vector<NetworkObservation> assemble_network_results(std::span<const NetworkTarget> targets,
                                                         const std::vector<NetworkObservation>& collected,
                                                         std::chrono::steady_clock::time_point start,
                                                         std::chrono::steady_clock::time_point now);

// One website URL: HEAD, and GET when the HEAD is answered 405 or 501, both
// within the request limit; redirects as the website rule allows; bodies
// never read.
WebsiteObservation probe_website(const ProbeContext& context, const std::string& url,
                                 std::shared_ptr<platform::HttpCancellation> cancellation);

class HttpsNetworkProbe final : public NetworkProbe {
 public:
  explicit HttpsNetworkProbe(ProbeContext context) : context_(std::move(context)) {}

  std::vector<WebsiteObservation> test_websites(const std::vector<std::string>& urls) const override;
  NetworkCheckAnswer check_network(std::span<const NetworkTarget> targets, bool detect_region) const override;

 private:
  ProbeContext context_;
};

}  // namespace kiv::project_manager
