/*
 * Tests an avatar id by consuming it from the left, one group at a time, keeping no state between
 * calls.
 */
#include "orchestrator/yox_production/release/blueprint_id.hpp"

#include <array>
#include <cstddef>

namespace kiv::orchestrator {

bool is_avatar_blueprint_id(std::string_view text) {
  constexpr std::string_view kPrefix = "avtr_";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < kGroups.size(); ++g) {
    const std::size_t dash = text.find('-');
    const std::string_view group = g + 1 < kGroups.size() ? text.substr(0, dash) : text;
    // Without a dash, substr took the whole rest, so "avtr_12345678" would pass the size test for
    // its first group; it is refused here instead.
    if (g + 1 < kGroups.size() && dash == std::string_view::npos) return false;
    if (group.size() != kGroups[g]) return false;  // a sixth group leaves a "-" in the last
    for (const char c : group) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
    if (g + 1 < kGroups.size()) text.remove_prefix(dash + 1);
  }
  return true;
}

}  // namespace kiv::orchestrator
