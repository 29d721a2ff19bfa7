// The settings of a VPM home folder ("settings.json"): the user's
// repositories, the switches that ignore the built-in official and curated
// repositories, and the folders of local packages.
//
// The file may be shared with other package-manager programs, so a save
// keeps every member it does not know (at the top level and inside each
// repository entry) where it was, and replaces the file atomically. The
// file is created readable by the user only: repository entries can hold
// private access tokens in their headers.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kiv::project_manager::vpm {

inline constexpr const char* kSettingsFileName = "settings.json";

struct UserRepo {
  std::string local_path;  // the repository's cache file
  std::optional<std::string> url;
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::map<std::string, std::string> headers;  // extra request headers
  // The entry as read, so that a save keeps members this program does not know.
  std::shared_ptr<const json::Value> source;
};
KIV_JSON_CODEC(UserRepo);

struct VpmSettings {
  std::vector<UserRepo> user_repos;  // in stored order
  bool ignore_official_repository = false;
  bool ignore_curated_repository = false;
  std::vector<std::string> user_package_folders;
  // The whole file as read (absent when there was none).
  std::shared_ptr<const json::Value> source;
};
KIV_JSON_CODEC(VpmSettings);

std::filesystem::path vpm_settings_path(const std::filesystem::path& home);

// Loads the settings of `home`; a missing file gives empty settings. The
// error is the text of the I/O or JSON failure.
Result<VpmSettings, std::string> load_vpm_settings(const std::filesystem::path& home);

// Writes the settings of `home` (creating the folder when needed).
Result<void, std::string> save_vpm_settings(const VpmSettings& settings, const std::filesystem::path& home);

// The settings file's text for `settings` (what the save writes).
std::string render_vpm_settings(const VpmSettings& settings);

}  // namespace kiv::project_manager::vpm
