// Where Steam is installed, which library folders it has, and the "steam"
// and "vrchat" check items. Nothing is cached: every call reads the
// registry and the file system afresh, and nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/environment_check_item.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kSteamRegistryKey = R"(SOFTWARE\WOW6432Node\Valve\Steam)";
inline constexpr std::string_view kSteamRegistryValue = "InstallPath";

struct SteamLibraryFolders {
  std::filesystem::path install_folder;  // an existing folder
  // The "common" folders of all libraries, the install folder's first; no
  // two name the same place.
  std::vector<std::filesystem::path> common_folders;
};

// The install folder (from the registry, else the first existing candidate)
// and its libraries, or nothing when Steam is not found.
std::optional<SteamLibraryFolders> find_steam_library_folders(const EnvironmentDefaults& defaults);

// The library folders named by the "path" lines of a libraryfolders.vdf
// text, in file order, with doubled backslashes collapsed.
std::vector<std::string> library_folders_from_vdf(std::string_view text);

// The folders in which applications installed by Steam are looked for: the
// common folders of the libraries when Steam is found, else the defaults'
// `steam_common_folders`.
std::vector<std::filesystem::path> steam_search_folders(const EnvironmentDefaults& defaults);

// "steam": detected with "path" and "libraryRoots", else not_detected with
// "registryKey" and "searchedCandidates".
EnvironmentCheckItemV1 observe_steam_install(const EnvironmentDefaults& defaults);

// "vrchat": detected with "exe" (the first <folder>\VRChat\VRChat.exe that
// is a file), else not_detected with "searchedRoots".
EnvironmentCheckItemV1 observe_vrchat_install(const EnvironmentDefaults& defaults);

}  // namespace kiv::orchestrator
