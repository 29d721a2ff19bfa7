// What every probe of the machine shares: turning paths into fact texts,
// asking the file system what a path is, reading files that belong to other
// software, and making the one check item a probe returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/environment_check_item.hpp"

namespace kiv::orchestrator {

// The text of a path for facts: anything that is not valid Unicode becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);
// A JSON array of path texts, in list order.
json::Value path_texts_json(const std::vector<std::filesystem::path>& paths);
json::Value texts_json(const std::vector<std::string>& texts);

// With links followed: the path exists (whatever it is).
bool path_exists(const std::filesystem::path& path);
// With links followed: the path exists and is a directory.
bool is_existing_folder(const std::filesystem::path& path);
// With links followed: the path exists and is a regular file.
bool is_existing_regular_file(const std::filesystem::path& path);
// With links followed: the path exists and is not a directory.
bool is_existing_non_folder(const std::filesystem::path& path);
// Without following a final link: the path is a regular file.
bool is_regular_file_not_link(const std::filesystem::path& path);

// Files written by other software (runtime manifests, Steam's library
// list, SteamVR's path file) are read only when they are regular files of
// at most this size; anything else is a read failure, so that a pipe, a
// device or a huge file cannot stall an observation.
inline constexpr std::uint64_t kOutsideFileMaxBytes = 4u << 20;

// The whole content of an outside file, or the text of the failure.
Result<std::string, std::string> read_outside_file(const std::filesystem::path& path);

// A check item with schema version 1.
EnvironmentCheckItemV1 make_check_item(std::string_view check_id, CheckZone zone, CheckPresence presence,
                                       json::Value facts, std::optional<std::string> error_code = std::nullopt);

}  // namespace kiv::orchestrator
