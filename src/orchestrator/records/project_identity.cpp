#include "orchestrator/records/project_identity.hpp"

namespace kiv::orchestrator {

std::optional<std::string> parse_project_identity_digest(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  constexpr std::size_t kDigits = 64;
  if (text.size() != kPrefix.size() + kDigits || text.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  std::string canonical(kPrefix);
  for (const char c : text.substr(kPrefix.size())) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      canonical += c;
    } else if (c >= 'A' && c <= 'F') {
      canonical += static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return canonical;
}

}  // namespace kiv::orchestrator
