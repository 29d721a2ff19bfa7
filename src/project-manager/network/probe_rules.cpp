/*
 * Small decisions made around a probe request: codes are sorted into statuses, a redirect target
 * is parsed and checked before it is followed, and an answer is read for a region or a closing
 * connection. Each function works on its arguments alone, so they can be called in any order. The
 * regional measurement uses the status functions and the header check to classify its HEAD
 * answers.
 */
#include "project-manager/network/probe_rules.hpp"

#include <algorithm>

#include "common/unicode.hpp"
#include "project-manager/network/probe_url.hpp"
#include "project-manager/unity_download_region/download_region.hpp"

namespace kiv::project_manager {

ProbeStatus status_for_http_code(int code) {
  if (code >= 200 && code <= 299) return ProbeStatus::Reachable;
  if (code >= 300 && code <= 399) return ProbeStatus::Redirected;
  return ProbeStatus::HttpError;
}

std::optional<std::uint16_t> status_code_of(int status) {
  // The range check has to come before the cast, which would wrap: 65536 would turn into 0.
  if (status < 0 || status > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(status);
}

std::optional<std::string> website_redirect_allowed(const NetworkEndpoints& endpoints, std::string_view probed_url,
                                                    std::string_view next_url, std::size_t visited) {
  if (visited > 3) return std::nullopt;
  const auto& regional = endpoints.regional_references;
  if (std::find(regional.begin(), regional.end(), probed_url) != regional.end()) return std::nullopt;
  const auto next = parse_probe_url(next_url);
  if (!next) return std::nullopt;
  std::string normalised = next->href();
  // The check runs on the normalised form, so the length limit applies to it and the string that
  // passed is exactly the one returned.
  if (!check_https_probe_url(normalised)) return std::nullopt;
  return normalised;
}

std::vector<std::size_t> regional_url_indices(const NetworkEndpoints& endpoints, const std::vector<std::string>& urls) {
  std::vector<std::size_t> indices;
  for (const auto& reference : endpoints.regional_references) {
    // With references {a, b} and urls {b, a, a} the result is {1, 0}.
    const auto it = std::find(urls.begin(), urls.end(), reference);
    if (it != urls.end()) indices.push_back(static_cast<std::size_t>(it - urls.begin()));
  }
  return indices;
}

std::optional<NetworkRegion> read_trace_region(std::string_view body) {
  return download_region_from_trace(common::to_utf8_lossy(body));
}

bool connection_requests_close(const platform::HttpHeaders& headers) {
  const auto it = std::find_if(headers.begin(), headers.end(), [](const platform::HttpHeader& h) {
    return common::equals_ignore_ascii_case(h.name, "connection");
  });
  if (it == headers.end()) return false;
  std::string_view value = it->value;
  // The whole value is scanned before a token is read, so a control byte after "close" still gives
  // false.
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  while (!value.empty()) {
    const auto comma = value.find(',');
    // Without a comma the piece is the whole rest. For "keep-alive, Close" the second piece is
    // trimmed to "Close" and matches.
    std::string_view piece = value.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (common::equals_ignore_ascii_case(piece, "close")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace kiv::project_manager
