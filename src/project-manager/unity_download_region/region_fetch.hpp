// One look at the machine's download region: a GET of a CDN trace endpoint
// ("/cdn-cgi/trace"), whose plain-text answer names the client's country on
// its "loc=" line. Bounded to 4 seconds and 8,192 bytes so that planning
// never waits long on an unreachable network.
#pragma once

#include <optional>
#include <string>

#include "platform/http_client.hpp"
#include "project-manager/unity_download_region/download_region.hpp"

namespace kiv::project_manager {

inline constexpr std::size_t kTraceBodyLimit = 8'192;

// China mainland or elsewhere; nothing for every failure: no trace URL
// configured, no client, a transport failure or time-out, a status outside
// 2xx (redirects are not followed), a longer body, invalid UTF-8 or no
// usable "loc=" line.
std::optional<DownloadRegion> fetch_download_region(const std::string& trace_url,
                                                    const platform::HttpExchangeClientFactory& http);

}  // namespace kiv::project_manager
