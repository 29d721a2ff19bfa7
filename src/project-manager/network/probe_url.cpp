// Probe addresses are parsed by the shared URL parser; only its host step
// differs: internationalised host names are mapped through libidn2 (UTS #46
// non-transitional) instead of being refused.
#include "project-manager/network/probe_url.hpp"

#include <string>
#include <utility>

#include <idn2.h>

#include "common/unicode.hpp"

namespace kiv::project_manager {

namespace {

bool has_alabel_prefix(std::string_view ascii_lower) {
  std::size_t start = 0;
  while (true) {
    const auto dot = ascii_lower.find('.', start);
    const auto label = ascii_lower.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.size() >= 4 && label.substr(0, 4) == "xn--") return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

// Domain to ASCII: plain ASCII names are lower-cased; anything else (and
// names with "xn--" labels, which must be valid A-labels) goes through
// libidn2.
Result<std::string, std::string> international_domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string lower = common::to_ascii_lower(domain);
    if (!has_alabel_prefix(lower)) return lower;
  }
  // Invalid UTF-8 would hold U+FFFD, which the mapping disallows.
  if (!common::is_valid_utf8(domain)) return Err(std::string("invalid domain character"));
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || out == nullptr) {
    if (out != nullptr) idn2_free(out);
    return Err(std::string("invalid international domain name"));
  }
  std::string result(out);
  idn2_free(out);
  return result;
}

}  // namespace

std::optional<common::Url> parse_probe_url(std::string_view url) {
  auto parsed = common::parse_url(url, international_domain_to_ascii);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

bool check_https_probe_url(std::string_view url) {
  if (url.size() > kMaxProbeUrlBytes) return false;
  if (common::trim_white_space(url) != url) return false;
  auto parsed = parse_probe_url(url);
  if (!parsed) return false;
  // The parser drops the scheme's default port, so an absent port is 443.
  return parsed->scheme == "https" && !parsed->host.empty() && !parsed->has_credentials() &&
         !parsed->fragment && !parsed->port;
}

}  // namespace kiv::project_manager
