// Every host the network probe talks to, in one table: the probe URL and the
// allowed redirect domains of each check target, the four regional reference
// URLs and the trace endpoint. The shipped table names the public services;
// a test fixture replaces it with names of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "common/result.hpp"
#include "project-manager/network/network_records.hpp"

namespace kiv::project_manager {

struct TargetEndpoint {
  // https on the default port; the path is fixed per target.
  std::string url;
  // Hosts equal to one of these, or below one (".domain"), may be
  // redirected to, in this order.
  std::vector<std::string> redirect_domains;

  bool operator==(const TargetEndpoint&) const = default;
};
KIV_JSON_CODEC(TargetEndpoint);

struct NetworkEndpoints {
  TargetEndpoint steam_store;
  TargetEndpoint steam_community;
  TargetEndpoint steam_download;
  TargetEndpoint vrchat_web;
  TargetEndpoint pico_connect;
  // Root URLs of one object-storage service in Tokyo, San Jose, Ashburn and
  // Amsterdam, in this order; compared byte for byte with website URLs.
  std::vector<std::string> regional_references;
  // Answers "key=value" lines, among them "loc=" and the country code.
  std::string trace;

  const TargetEndpoint& target(NetworkTarget target) const;
  bool operator==(const NetworkEndpoints&) const = default;
};
KIV_JSON_CODEC(NetworkEndpoints);

inline constexpr std::size_t kRegionalReferenceCount = 4;

// The services this program probes in use.
const NetworkEndpoints& shipped_network_endpoints();

// Why a table cannot be used, or nothing: every URL must pass the probe
// address check, there must be exactly four distinct regional references,
// and every target needs at least one redirect domain.
Result<void, std::string> check_network_endpoints(const NetworkEndpoints& endpoints);

}  // namespace kiv::project_manager
