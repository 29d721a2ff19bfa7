/*
 * Brings two path texts to one spelling before comparing them, so slashes, ASCII case or a
 * verbatim prefix do not hide a match.
 */
#include "project-manager/tool_sessions/tool_path.hpp"

#include <algorithm>

#include "common/unicode.hpp"

namespace kiv::project_manager {

std::string normalize_tool_path(std::string_view path) {
  std::string text = common::to_utf8_lossy(path);
  constexpr std::string_view kVerbatimPrefix = R"(\\?\)";
  // Runs before the slashes change, so "//?/C:/x" keeps its prefix.
  if (std::string_view(text).starts_with(kVerbatimPrefix)) text.erase(0, kVerbatimPrefix.size());
  std::replace(text.begin(), text.end(), '/', '\\');
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

bool same_tool_path(std::string_view a, std::string_view b) {
  return common::equals_ignore_ascii_case(normalize_tool_path(a), normalize_tool_path(b));
}

}  // namespace kiv::project_manager
