/*
 * Looks for signs of a proxy in two steps. The URL's host goes through the given resolver first,
 * and one address in the benchmark block settles the answer. Otherwise, also when the lookup fails
 * or runs out of time, the environment variables decide.
 */
#include "project-manager/network/proxy_detection.hpp"

#include "common/unicode.hpp"
#include "project-manager/network/probe_url.hpp"

namespace kiv::project_manager {

namespace {

// The first variable of the pair that is set, valid UTF-8 and not empty.
std::optional<std::string> setting(const EnvironmentReader& environment, std::string_view upper, std::string_view lower) {
  // An empty or badly encoded upper-case variable does not hide the lower-case one; the loop moves
  // on to it.
  for (const std::string_view name : {upper, lower}) {
    auto value = environment(name);
    if (value && !value->empty() && common::is_valid_utf8(*value)) return value;
  }
  return std::nullopt;
}

bool in_benchmark_block(const IpAddress& address) {
  return !address.v6 && address.bytes[0] == 198 && (address.bytes[1] == 18 || address.bytes[1] == 19);
}

}  // namespace

bool env_proxy_applies(std::string_view host, const EnvironmentReader& environment) {
  const bool proxy = setting(environment, "HTTPS_PROXY", "https_proxy") || setting(environment, "ALL_PROXY", "all_proxy");
  if (!proxy) return false;
  const auto exclusions = setting(environment, "NO_PROXY", "no_proxy");
  if (!exclusions) return true;
  std::string_view rest = *exclusions;
  while (true) {
    const auto comma = rest.find(',');
    std::string_view piece = common::trim_white_space(rest.substr(0, comma));
    if (!piece.empty()) {
      if (piece == "*") return false;
      if (piece.front() == '.') piece.remove_prefix(1);
      if (host == piece) return false;
      // The byte before the suffix must be a dot: "example.com" excludes "a.example.com" but not
      // "myexample.com". The size test keeps the index from wrapping below zero.
      if (host.size() > piece.size() && host.ends_with(piece) && host[host.size() - piece.size() - 1] == '.') {
        return false;
      }
    }
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

bool detect_proxy_path(std::string_view url, const Resolver& resolver, const EnvironmentReader& environment,
                       std::chrono::steady_clock::time_point lookup_deadline) {
  const auto parsed = parse_probe_url(url);
  if (!parsed || parsed->host.empty()) return false;
  if (const auto addresses = resolver.resolve(parsed->host, 443, lookup_deadline)) {
    for (const auto& address : *addresses) {
      if (in_benchmark_block(address)) return true;
    }
  }
  return env_proxy_applies(parsed->host, environment);
}

}  // namespace kiv::project_manager
