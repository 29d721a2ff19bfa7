// Network probe tests run against the loopback HTTPS server: an endpoint
// table of ".test" names served by it, short time limits, no proxy
// variables and a name lookup that knows nothing.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project-manager/network/probe_clients.hpp"
#include "support/tls_loopback_server.hpp"

namespace probe_fixture {

using namespace std::chrono_literals;

// Initialised by position: five targets, each a URL with its allowed domains, then the regional
// references, then the trace address. The order of the references matters, since regional indices
// are returned in that order, tyo before ams.
inline kiv::project_manager::NetworkEndpoints test_endpoints() {
  return {
      {"https://store.test/join/", {"store.test"}},
      {"https://community.test/", {"community.test"}},
      {"https://download.test/client/installer/SteamSetup.exe", {"download.test", "cdn.test"}},
      {"https://vrchat.test/home", {"vrchat.test"}},
      {"https://pico.test/global/software/pico-connect", {"pico.test"}},
      {"https://tyo.test/", "https://sjc.test/", "https://iad.test/", "https://ams.test/"},
      "https://trace.test/cdn-cgi/trace",
  };
}

// Every name the server answers for; the certificate lists each one.
inline std::vector<std::string> test_hosts() {
  return {"store.test", "community.test", "download.test", "cdn.test",  "vrchat.test", "www.vrchat.test",
          "pico.test",  "tyo.test",       "sjc.test",      "iad.test",  "ams.test",    "trace.test",
          "site.test",  "other.test",     "evil.test"};
}

// Connect, request and check rise from 300 to 600 to 1000 ms, so the narrower limit can end a
// probe first. A test that needs a single cause raises the others far beyond it.
inline kiv::project_manager::ProbeLimits fast_limits() {
  kiv::project_manager::ProbeLimits limits;
  limits.connect = 300ms;
  limits.request = 600ms;
  limits.check = 1000ms;
  limits.websites = 1000ms;
  limits.website_test = 3000ms;
  limits.proxy_phase = 200ms;
  limits.pacing = 20ms;
  return limits;
}

using Variables = std::map<std::string, std::string>;

// The reader owns the map, so it may outlive the argument. A missing name gives nullopt, while a
// variable set to "" is returned as an empty string, so a test can present unset and empty as
// different cases.
inline kiv::project_manager::EnvironmentReader variables(Variables values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

inline kiv::project_manager::ProbeContext test_context(const kiv::test_support::TlsLoopbackServer& server) {
  kiv::project_manager::ProbeContext context;
  context.endpoints = test_endpoints();
  context.limits = fast_limits();
  context.loopback = server.routes();
  // An empty table here and an empty environment below keep the results independent of the
  // machine's own DNS and proxy settings.
  context.resolver = std::make_shared<kiv::project_manager::StaticResolver>(
      std::map<std::string, std::vector<kiv::project_manager::IpAddress>>{});
  context.environment = variables({});
  return context;
}

}  // namespace probe_fixture
