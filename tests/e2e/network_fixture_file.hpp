// The text of a "KIV_NETWORK_FIXTURE" file for tests of the built program:
// the probe's endpoints on ".test" hosts and every host of `loopback_hosts`
// routed to one loopback server's port, trusting the authority in
// `ca_file`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"

namespace kiv::test {

inline std::string network_fixture_text(std::uint16_t port, const std::string& ca_file,
                                        const std::vector<std::string>& loopback_hosts) {
  using json::Value;
  auto target = [](const std::string& url, const std::string& domain) {
    return Value{{"url", url}, {"redirectDomains", {domain}}};
  };
  Value loopback = Value::object();
  for (const auto& host : loopback_hosts) loopback[host] = port;
  const Value fixture{
      {"endpoints",
       {{"steamStore", target("https://store.test/join/", "store.test")},
        {"steamCommunity", target("https://community.test/", "community.test")},
        {"steamDownload", target("https://download.test/client/installer/SteamSetup.exe", "download.test")},
        {"vrchatWeb", target("https://vrchat.test/home", "vrchat.test")},
        {"picoConnect", target("https://pico.test/global/software/pico-connect", "pico.test")},
        {"regionalReferences", {"https://tyo.test/", "https://sjc.test/", "https://iad.test/", "https://ams.test/"}},
        {"trace", "https://trace.test/cdn-cgi/trace"}}},
      {"caFile", ca_file},
      {"loopback", loopback}};
  return json::write_compact(fixture);
}

}  // namespace kiv::test
