/*
 * Describes the Steam client installer as an InstallerRoad and passes it to run_installer_road.
 * The settings supply the address and the source page, while the size limits and the signer list
 * are constants. The same upper size limit goes to the file check and to the download.
 */
#include "project-manager/installers/steam_install.hpp"

#include "project-manager/installers/acquisition_records.hpp"
#include "project-manager/installers/installer_checks.hpp"

namespace kiv::project_manager {

const SteamInstallerSettings& shipped_steam_installer_settings() {
  static const SteamInstallerSettings settings{
      "https://cdn.akamai.steamstatic.com/client/installer/SteamSetup.exe",
      "https://store.steampowered.com/about/"};
  return settings;
}

Result<void, DeploymentCode> install_steam_client(const std::filesystem::path& data_root,
                                                  const SteamInstallerSettings& settings,
                                                  const InstallerServices& services, const StepCallback& report) {
  InstallerRoad road;
  road.installer = data_root / "environment" / "steam" / "SteamSetup.exe";
  road.stem = "SteamSetup";
  // A range stands here because no exact size is known, and expected_sha256 is not set, which
  // leaves the signer list as the check on the file's origin.
  road.check.min_size = 1;
  road.check.max_size = kSteamInstallerMaxBytes;
  road.check.signers = kSteamInstallerSigners;
  road.download.url = settings.download_url;
  road.download.referer = settings.source_page;
  road.download.user_agent = "KIV-N1";
  road.download.total_timeout = std::chrono::seconds(1800);
  road.download.min_content_length = 1;
  road.download.max_content_length = kSteamInstallerMaxBytes;
  road.download.max_body_bytes = kSteamInstallerMaxBytes;
  // The allowed host is derived from the download address, so a changed address in the settings
  // moves the rule with it.
  road.download.redirect_rule =
      installer_redirect_rule(2, {url_host(settings.download_url)}, "unreviewed Steam installer redirect");
  // The settings are captured by reference and must stay alive until the road has run.
  road.acquisition_text = [&settings](const std::string& file_sha256) {
    SteamAcquisitionRecord record;
    record.source_page = settings.source_page;
    record.download_route = settings.download_url;
    record.file_sha256 = file_sha256;
    record.leaf_signer = std::string(kSteamInstallerSigners[0]);
    return acquisition_text(record);
  };
  road.elevated = true;
  return run_installer_road(road, services, report);
}

}  // namespace kiv::project_manager
