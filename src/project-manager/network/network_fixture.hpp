// The network probe this process serves with. Normally the shipped
// endpoints over the real network; with "KIV_NETWORK_FIXTURE" naming a
// fixture file, the endpoints it lists, served on loopback ports and trusted
// through its certificate authority, so that tests of the built program
// never reach the internet. Certificate checks stay on either way.
//
// The fixture file:
//   {"endpoints": {"steamStore": {"url": "https://store.test/join/", "redirectDomains": ["store.test"]},
//                  "steamCommunity": {...}, "steamDownload": {...}, "vrchatWeb": {...}, "picoConnect": {...},
//                  "regionalReferences": ["https://tyo.test/", ... four in all],
//                  "trace": "https://trace.test/cdn-cgi/trace"},
//    "caFile": "/path/to/ca.pem",
//    "loopback": {"store.test": 40123, ...}}
// Hosts listed under "loopback" are connected to on 127.0.0.1 at that port
// and resolve to 127.0.0.1 for proxy detection; every other host fails
// without a lookup. Unknown members are refused. The same "loopback" and
// "caFile" also route the process's other outgoing HTTPS (the terms
// document downloads), so one fixture keeps a whole test off the internet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/codec.hpp"
#include "common/result.hpp"
#include "project-manager/network/network_probe.hpp"
#include "project-manager/network/probe_clients.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kNetworkFixtureVariable = "KIV_NETWORK_FIXTURE";
inline constexpr std::uint64_t kNetworkFixtureMaxBytes = 1u << 20;

struct NetworkFixture {
  NetworkEndpoints endpoints;
  std::string ca_file;
  std::map<std::string, std::uint16_t> loopback;

  bool operator==(const NetworkFixture&) const = default;
};
KIV_JSON_CODEC(NetworkFixture);

// The probe context a fixture file describes, or what is wrong with it.
Result<ProbeContext, std::string> load_network_fixture(const std::filesystem::path& file);

// The process's probe: from the fixture when the variable is set (a path
// setting: an empty, relative or non-UTF-8 value, or a fixture that cannot be
// loaded, is an error, never a silent fall back to the internet), otherwise
// over the shipped endpoints.
Result<std::shared_ptr<const NetworkProbe>, std::string> network_probe_from_environment(
    const EnvironmentReader& env = orchestrator::process_environment());

// The fixture's loopback routes (its "loopback" ports, trusting its
// "caFile") for the other HTTPS clients of the process: none when the
// variable is unset; a value that is no path setting, or a fixture that
// cannot be loaded, is an error.
Result<std::shared_ptr<const platform::HttpLoopbackRoutes>, std::string> network_loopback_from_environment(
    const EnvironmentReader& env = orchestrator::process_environment());

}  // namespace kiv::project_manager
