// The network probe service: reachability of the online services a play
// route needs, region detection from a public trace, and a test of
// arbitrary https web sites. The service holds no state and may be called
// from several threads at once; each call blocks its caller until the
// probes are done (a few seconds for a network check, up to about twenty
// for a website test). Nothing is reported as an error: every problem is a
// status inside the answer.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "project-manager/network/network_records.hpp"

namespace kiv::project_manager {

// The answer of a network check: the detected region ("unknown" when not
// asked for or not determinable) and one observation per requested target,
// in the requested order.
struct NetworkCheckAnswer {
  NetworkRegion detected_region = NetworkRegion::Unknown;
  std::vector<NetworkObservation> observations;

  bool operator==(const NetworkCheckAnswer&) const = default;
};

class NetworkProbe {
 public:
  virtual ~NetworkProbe() = default;

  // One observation per address, in the given order. Addresses the probe
  // will not test (none, more than twelve, or one that fails the https
  // probe-address check) all come back as "probe_error".
  virtual std::vector<WebsiteObservation> test_websites(const std::vector<std::string>& urls) const = 0;

  // Probes the targets and, only when `detect_region` is true, asks the
  // trace service where this machine is.
  virtual NetworkCheckAnswer check_network(std::span<const NetworkTarget> targets,
                                           bool detect_region) const = 0;
};

}  // namespace kiv::project_manager
