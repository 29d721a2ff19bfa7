// The identity of a Unity project as stored with its mutation lease.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv::orchestrator {

// "sha256:" followed by exactly 64 hexadecimal digits (either case) gives the
// canonical identity, "sha256:" and the digits in lower case; any other text
// gives none.
std::optional<std::string> parse_project_identity_digest(std::string_view text);

}  // namespace kiv::orchestrator
