// Which addresses the network probe may send a request to: absolute https
// addresses on port 443 without credentials or fragment. The same rule
// guards the website-test input and every redirect a website probe follows.
#pragma once

#include <optional>
#include <string_view>

#include "common/url.hpp"

namespace kiv::project_manager {

// The longest address the probe accepts, in bytes.
inline constexpr std::size_t kMaxProbeUrlBytes = 2048;

// True only when, in this order: the text is at most 2048 bytes; it has no
// leading or trailing white space; it parses as a URL (WHATWG URL rules);
// its scheme, lower-cased by the parser, is "https"; it has a host; its user
// name is empty and it has no password; it has no fragment, not even an
// empty one; and its port, written or implied, is 443. Query and path are
// free. Never fails: what does not parse is simply not accepted.
bool check_https_probe_url(std::string_view url);

// The URL as the probe reads it: WHATWG rules, with international domain
// names mapped to their ASCII form. Nothing when it does not parse.
std::optional<common::Url> parse_probe_url(std::string_view url);

}  // namespace kiv::project_manager
