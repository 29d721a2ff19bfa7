// The redirect rule of the network check's clients: a check client bound to
// a target follows a redirect only to that target's own domains, over https
// on port 443, without credentials, and at most three hops deep. A client
// bound to no target follows nothing. Shared by every client that probes
// the check targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "project-manager/network/network_endpoints.hpp"

namespace kiv::project_manager {

// True when `host` equals one of the target's redirect domains or ends with
// "." followed by one; bytes compared exactly.
bool target_allows_host(const NetworkEndpoints& endpoints, NetworkTarget target, std::string_view host);

enum class RedirectAction : std::uint8_t { Follow, Stop };

// One redirect attempt: the next URL and how many URLs were visited so far,
// the first included. Follows only when at most three URLs were visited, a
// target is bound, and the next URL parses with scheme "https", an empty
// user name, no password, port 443 (written or implied) and a host the
// target allows. Never fails: anything else stops, and the redirect
// response is then the client's answer.
RedirectAction check_redirect_policy(const NetworkEndpoints& endpoints, std::optional<NetworkTarget> target,
                                     std::string_view next_url, std::size_t visited);

}  // namespace kiv::project_manager
