#include "project-manager/unity_download_region/region_fetch.hpp"

#include <chrono>

#include "common/unicode.hpp"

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
  bool too_long = false;
  const platform::HttpBodySink sink = [&](std::string_view chunk) {
    if (chunk.size() > kTraceBodyLimit - body.size()) {
      too_long = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  platform::HttpExchange exchange;
  exchange.method = platform::HttpMethod::Get;
  exchange.url = trace_url;
  exchange.body = &sink;
  auto response = (*client)->exchange(exchange);
  if (!response || too_long || response->status < 200 || response->status > 299) return std::nullopt;
  if (!common::is_valid_utf8(body)) return std::nullopt;
  return download_region_from_trace(body);
}

}  // namespace kiv::project_manager
