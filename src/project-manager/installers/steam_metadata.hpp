// What Steam's own metadata files say about an app, read without asking
// Steam: the app manifests "appmanifest_<app id>.acf" of each library and
// the library list "libraryfolders.vdf", and the app's executable on disk.
// Nothing is cached; every call reads afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs_safe.hpp"
#include "common/result.hpp"
#include "project-manager/installers/tool_catalogue.hpp"

namespace kiv::project_manager {

// The largest metadata file read (2 MiB).
inline constexpr std::uint64_t kMaxSteamMetadataBytes = 2097152;
inline constexpr std::string_view kOversizedSteamMetadata = "oversized Steam metadata";
inline constexpr std::string_view kInvalidSteamMetadata = "invalid Steam metadata";

// The whole text of one metadata file. Errors keep the system's kind (a
// missing file is `NotFound`); a file over 2 MiB or not valid UTF-8 is an
// `Io` error whose message is one of the two texts above.
Result<std::string, common::FsError> read_steam_metadata_text(const std::filesystem::path& path);

// The value of `key` in manifest text, read flat: the quoted strings in
// order (no escapes, braces ignored), the key matched by length and ASCII
// letters without case, the value being the next quoted string. None when
// the key is absent, has no value, or occurs again after a value was found.
std::optional<std::string> find_acf_value(std::string_view manifest, std::string_view key);

struct SteamAppInstallation {
  std::string state;  // "installed", "incomplete", "missing" or "unknown"
  std::optional<std::filesystem::path> executable;  // installed only
  std::optional<std::string> build_id;              // installed only; 1 to 32 ASCII digits
  bool steam_client_present = false;

  bool operator==(const SteamAppInstallation&) const = default;
};

// The app's state over the library "common" folders, in order: "installed"
// from the first library whose manifest is complete (state flags exactly "4")
// and whose executable is a program file; "unknown" once metadata or the
// executable cannot be read or is inconsistent (and from the start when the
// library list was unreadable); "incomplete" for a manifest without a
// complete installation or an install folder without manifest; else
// "missing". An "installdir" that could leave the library is never followed.
SteamAppInstallation read_steam_app_install_state(const std::vector<std::filesystem::path>& library_folders,
                                                  bool steam_client_present, bool library_list_unreadable,
                                                  const SteamToolEntry& entry);

}  // namespace kiv::project_manager
