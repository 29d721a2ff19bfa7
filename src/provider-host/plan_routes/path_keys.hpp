// Path keys: comparison keys that tell whether two paths of a list name the
// same place although they differ in letter case or in the kind of slash.
// Nothing else is normalised ("." and ".." segments and trailing slashes
// stay), and the file system is not consulted.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kiv::provider_host {

// The path text (invalid UTF-8 as U+FFFD), backslashes turned into slashes,
// fully lower-cased.
std::string path_key(std::string_view path);

// Adds the key of each path to `keys`.
void collect_paths_with_forward_slashes(const std::vector<std::string>& paths,
                                        std::unordered_set<std::string>& keys);

// The keys of all paths: as many as the list holds exactly when no two paths
// share a key.
std::unordered_set<std::string> collect_path_key_set(const std::vector<std::string>& paths);

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string stamp_now_rfc3339();

}  // namespace kiv::provider_host
