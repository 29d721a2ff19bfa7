#include "orchestrator/process/command_line.hpp"

#include <algorithm>
#include <cstddef>

namespace kiv::orchestrator {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The name of a NAME=value entry. A leading '=' belongs to the name, as in
// the hidden per-drive variables of Windows.
std::string_view entry_name(std::string_view entry) {
  auto eq = entry.find('=', 1);
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool has_quote_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '"') return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_valid_nsis_install_dir(std::string_view text) {
  return text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/') && !has_quote_or_control(text);
}

std::string nsis_install_dir_argument(std::string_view dir) { return "/D=" + std::string(dir); }

std::vector<std::string> build_child_environment(
    const std::vector<std::string>& inherited, const std::vector<std::string>& removed,
    const std::vector<std::pair<std::string, std::string>>& set) {
  auto dropped = [&](std::string_view name) {
    return std::any_of(removed.begin(), removed.end(),
                       [&](const std::string& r) { return equal_ignoring_ascii_case(r, name); }) ||
           std::any_of(set.begin(), set.end(), [&](const auto& entry) {
             return equal_ignoring_ascii_case(entry.first, name);
           });
  };
  std::vector<std::string> out;
  for (const auto& entry : inherited) {
    if (!dropped(entry_name(entry))) out.push_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

}  // namespace kiv::orchestrator
