/*
 * Decides whether a check client goes on to a redirect's next URL. The hop limit and the URL's own
 * conditions come first, and the target's domain list is consulted last, with the host as the
 * parser normalised it.
 */
#include "project-manager/network/redirect_policy.hpp"

#include "project-manager/network/probe_url.hpp"

namespace kiv::project_manager {

bool target_allows_host(const NetworkEndpoints& endpoints, NetworkTarget target, std::string_view host) {
  for (const auto& domain : endpoints.target(target).redirect_domains) {
    if (host == domain) return true;
    // Requiring the dot lets "a.com" admit "x.a.com" but not "xa.com".
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

RedirectAction check_redirect_policy(const NetworkEndpoints& endpoints, std::optional<NetworkTarget> target,
                                     std::string_view next_url, std::size_t visited) {
  // The dereference of target at the end relies on this return.
  if (visited > 3 || !target) return RedirectAction::Stop;
  const auto next = parse_probe_url(next_url);
  // The parser drops the default port, so a port that is left is not 443.
  if (!next || next->scheme != "https" || next->has_credentials() || next->port || next->host.empty()) {
    return RedirectAction::Stop;
  }
  return target_allows_host(endpoints, *target, next->host) ? RedirectAction::Follow : RedirectAction::Stop;
}

}  // namespace kiv::project_manager
