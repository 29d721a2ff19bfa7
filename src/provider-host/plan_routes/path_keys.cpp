/*
 * Folds path texts into comparison keys, singly or gathered in a set, and separately gives the
 * current time as text.
 */
#include "provider-host/plan_routes/path_keys.hpp"

#include <algorithm>

#include "common/unicode.hpp"
#include "orchestrator/time/timestamp.hpp"

namespace kiv::provider_host {

std::string path_key(std::string_view path) {
  std::string text = common::to_utf8_lossy(path);
  // Replacing single bytes is enough, because in UTF-8 a backslash byte never occurs inside a
  // longer character. This relies on the UTF-8 repair having run first.
  std::replace(text.begin(), text.end(), '\\', '/');
  return common::to_lower_full(text);
}

void collect_paths_with_forward_slashes(const std::vector<std::string>& paths,
                                        std::unordered_set<std::string>& keys) {
  for (const std::string& path : paths) keys.insert(path_key(path));
}

std::unordered_set<std::string> collect_path_key_set(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> keys;
  if (!paths.empty()) keys.reserve(paths.size());
  collect_paths_with_forward_slashes(paths, keys);
  return keys;
}

std::string stamp_now_rfc3339() {
  return orchestrator::format_rfc3339_millis(orchestrator::precise_system_now());
}

}  // namespace kiv::provider_host
