#include "project-manager/network/network_endpoints.hpp"

#include <set>

#include "common/codec_impl.hpp"
#include "project-manager/network/probe_url.hpp"

namespace kiv::project_manager {

using json::field;
using json::Unknown;

namespace {

constexpr auto kTargetEndpoint = json::record<TargetEndpoint>(
    "TargetEndpoint", Unknown::Refuse,
    field("url", &TargetEndpoint::url),
    field("redirectDomains", &TargetEndpoint::redirect_domains));

constexpr auto kNetworkEndpoints = json::record<NetworkEndpoints>(
    "NetworkEndpoints", Unknown::Refuse,
    field("steamStore", &NetworkEndpoints::steam_store),
    field("steamCommunity", &NetworkEndpoints::steam_community),
    field("steamDownload", &NetworkEndpoints::steam_download),
    field("vrchatWeb", &NetworkEndpoints::vrchat_web),
    field("picoConnect", &NetworkEndpoints::pico_connect),
    field("regionalReferences", &NetworkEndpoints::regional_references),
    field("trace", &NetworkEndpoints::trace));

}  // namespace

KIV_JSON_RECORD(TargetEndpoint, kTargetEndpoint)
KIV_JSON_RECORD(NetworkEndpoints, kNetworkEndpoints)

const TargetEndpoint& NetworkEndpoints::target(NetworkTarget target) const {
  switch (target) {
    case NetworkTarget::SteamStore:
      return steam_store;
    case NetworkTarget::SteamCommunity:
      return steam_community;
    case NetworkTarget::SteamDownload:
      return steam_download;
    case NetworkTarget::VrchatWeb:
      return vrchat_web;
    case NetworkTarget::PicoConnect:
      break;
  }
  return pico_connect;
}

const NetworkEndpoints& shipped_network_endpoints() {
  // Public services; hosts are settings of this program, paths are fixed.
  static const NetworkEndpoints endpoints{
      {"https://store.steampowered.com/join/", {"steampowered.com"}},
      {"https://steamcommunity.com/", {"steamcommunity.com"}},
      {"https://cdn.cloudflare.steamstatic.com/client/installer/SteamSetup.exe",
       {"steamstatic.com", "steamcontent.com"}},
      {"https://vrchat.com/home", {"vrchat.com"}},
      {"https://www.picoxr.com/global/software/pico-connect", {"picoxr.com"}},
      {"https://s3.ap-northeast-1.wasabisys.com/", "https://s3.us-west-1.wasabisys.com/",
       "https://s3.us-east-1.wasabisys.com/", "https://s3.eu-central-1.wasabisys.com/"},
      "https://www.cloudflare.com/cdn-cgi/trace",
  };
  return endpoints;
}

Result<void, std::string> check_network_endpoints(const NetworkEndpoints& endpoints) {
  auto url_ok = [](const std::string& url, std::string_view what) -> Result<void, std::string> {
    if (!check_https_probe_url(url)) return Err(std::string(what) + " is not an https address on port 443: " + url);
    return ok;
  };
  for (auto target : {NetworkTarget::SteamStore, NetworkTarget::SteamCommunity, NetworkTarget::SteamDownload,
                      NetworkTarget::VrchatWeb, NetworkTarget::PicoConnect}) {
    const auto& entry = endpoints.target(target);
    KIV_TRY_VOID(url_ok(entry.url, to_string(target)));
    if (entry.redirect_domains.empty()) return Err(std::string(to_string(target)) + " has no redirect domain");
  }
  if (endpoints.regional_references.size() != kRegionalReferenceCount) {
    return Err(std::string("there must be exactly four regional references"));
  }
  std::set<std::string> distinct;
  for (const auto& url : endpoints.regional_references) {
    KIV_TRY_VOID(url_ok(url, "a regional reference"));
    if (!distinct.insert(url).second) return Err("the regional reference " + url + " is listed twice");
  }
  return url_ok(endpoints.trace, "the trace endpoint");
}

}  // namespace kiv::project_manager
