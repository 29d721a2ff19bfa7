// The rules the network probes share: what a status code means, which
// redirects a website probe follows, which website URLs are regional
// references, how the trace answer and a "Connection" header are read.
// None of them has state or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "project-manager/network/network_endpoints.hpp"

namespace kiv::project_manager {

// 200..299 "reachable", 300..399 "redirected", anything else "http_error".
ProbeStatus status_for_http_code(int code);

// A response's status code as the records carry it.
std::optional<std::uint16_t> status_code_of(int status);

// A website probe for `probed_url` follows a redirect to `next_url` only
// while at most three URLs were visited (the first counts), when the probed
// URL is not a regional reference, and when the next URL's normalised form
// passes the probe address check. Returns that normalised form to follow.
std::optional<std::string> website_redirect_allowed(const NetworkEndpoints& endpoints, std::string_view probed_url,
                                                    std::string_view next_url, std::size_t visited);

// The index of the first input URL equal (byte for byte) to each regional
// reference, in reference order; references without a match are skipped,
// and a second copy of a reference is a plain URL.
std::vector<std::size_t> regional_url_indices(const NetworkEndpoints& endpoints, const std::vector<std::string>& urls);

// The region in a trace answer's body: decoded as UTF-8 with invalid
// sequences replaced, then the first "loc=" line decides ("CN" China
// mainland, another pair of capitals elsewhere); anything else gives no
// answer.
std::optional<NetworkRegion> read_trace_region(std::string_view body);

// Whether the first "Connection" header holds the token "close" (any case).
// A value with a byte that is neither a tab nor visible ASCII is ignored.
bool connection_requests_close(const platform::HttpHeaders& headers);

}  // namespace kiv::project_manager
