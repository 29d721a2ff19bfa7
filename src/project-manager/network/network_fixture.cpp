#include "project-manager/network/network_fixture.hpp"

#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "project-manager/network/https_network_probe.hpp"

namespace kiv::project_manager {

using json::field;
using json::Unknown;

namespace {

constexpr auto kNetworkFixture = json::record<NetworkFixture>(
    "NetworkFixture", Unknown::Refuse,
    field("endpoints", &NetworkFixture::endpoints),
    field("caFile", &NetworkFixture::ca_file),
    field("loopback", &NetworkFixture::loopback));

constexpr std::uint64_t kMaxCaBytes = 1u << 20;

}  // namespace

KIV_JSON_RECORD(NetworkFixture, kNetworkFixture)

Result<ProbeContext, std::string> load_network_fixture(const std::filesystem::path& file) {
  const std::string where = "network fixture " + common::path_to_utf8(file) + ": ";
  auto text = common::read_file_bounded(file, kNetworkFixtureMaxBytes);
  if (!text) return Err(where + text.error().message);
  auto fixture = json::from_text<NetworkFixture>(*text);
  if (!fixture) return Err(where + fixture.error());
  if (auto checked = check_network_endpoints(fixture->endpoints); !checked) return Err(where + checked.error());
  auto ca = common::read_file_bounded(common::path_from_utf8(fixture->ca_file), kMaxCaBytes);
  if (!ca) return Err(where + "caFile: " + ca.error().message);

  auto routes = std::make_shared<platform::HttpLoopbackRoutes>();
  routes->ca_pem = std::move(ca).value();
  std::map<std::string, std::vector<IpAddress>> addresses;
  for (const auto& [host, port] : fixture->loopback) {
    if (port == 0) return Err(where + "loopback: port 0 for " + host);
    routes->ports[host] = port;
    addresses[host] = {*IpAddress::parse("127.0.0.1")};
  }
  ProbeContext context;
  context.endpoints = std::move(fixture->endpoints);
  context.loopback = std::move(routes);
  context.resolver = std::make_shared<StaticResolver>(std::move(addresses));
  return context;
}

Result<std::shared_ptr<const NetworkProbe>, std::string> network_probe_from_environment(const EnvironmentReader& env) {
  KIV_TRY(const auto fixture, orchestrator::read_path_setting(env, kNetworkFixtureVariable));
  if (!fixture) return std::shared_ptr<const NetworkProbe>(std::make_shared<HttpsNetworkProbe>(ProbeContext{}));
  KIV_TRY(auto context, load_network_fixture(*fixture));
  return std::shared_ptr<const NetworkProbe>(std::make_shared<HttpsNetworkProbe>(std::move(context)));
}

Result<std::shared_ptr<const platform::HttpLoopbackRoutes>, std::string> network_loopback_from_environment(
    const EnvironmentReader& env) {
  KIV_TRY(const auto fixture, orchestrator::read_path_setting(env, kNetworkFixtureVariable));
  if (!fixture) return std::shared_ptr<const platform::HttpLoopbackRoutes>();
  KIV_TRY(auto context, load_network_fixture(*fixture));
  return std::move(context.loopback);
}

}  // namespace kiv::project_manager
