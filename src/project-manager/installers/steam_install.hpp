// The Steam client installer: the current SteamSetup.exe from Steam's
// official download host, accepted on its size (1 byte to 32 MiB) and its
// Authenticode signer "Valve Corp." (no digest is published), kept under
// "environment/steam" of the provider data root and run silently elevated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "project-manager/installers/installer_road.hpp"

namespace kiv::project_manager {

inline constexpr std::uint64_t kSteamInstallerMaxBytes = 33'554'432;  // 32 MiB

// Where the installer is fetched from; the redirect rule allows only the
// download URL's own host.
struct SteamInstallerSettings {
  std::string download_url;
  std::string source_page;  // sent as Referer and recorded
};

const SteamInstallerSettings& shipped_steam_installer_settings();

// The road of one "install_steam" step.
Result<void, DeploymentCode> install_steam_client(const std::filesystem::path& data_root,
                                                  const SteamInstallerSettings& settings,
                                                  const InstallerServices& services, const StepCallback& report);

}  // namespace kiv::project_manager
