#include "project-manager/unity_download_region/region_fetch.hpp"

#include <chrono>

#include "common/unicode.hpp"
#include "platform/http_download.hpp"

namespace kiv::project_manager {

std::optional<DownloadRegion> fetch_download_region(const std::string& trace_url,
                                                    const platform::HttpExchangeClientFactory& http) {
  if (trace_url.empty()) return std::nullopt;
  platform::HttpExchangeOptions options;
  options.total_timeout = std::chrono::seconds(4);
  options.connect_timeout = std::chrono::seconds(4);
  auto client = http(options);  // no redirect decision: a redirect is the answer
  if (!client) return std::nullopt;

  std::string body;
  platform::BoundedDownload road;
  road.url = trace_url;
  road.any_success_status = true;
  road.ignore_unreadable_length = true;
  road.max_body_bytes = kTraceBodyLimit;
  const platform::DownloadWriter write = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  if (!platform::download_bounded(**client, road, write).ok()) return std::nullopt;
  if (!common::is_valid_utf8(body)) return std::nullopt;
  return download_region_from_trace(body);
}

}  // namespace kiv::project_manager
