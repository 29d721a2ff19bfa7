/*
 * Builds the full plan for one region's PICO Connect installer and hands it to run_installer_road,
 * which gets the services and the report callback with it. The region picks an entry from the
 * settings, and an entry that is not pinned ends the call with a report and an error before any
 * plan exists. For a pinned entry, its size, digest, address and region name are copied into the
 * file check, the download limits, the storage path and the acquisition record, so these agree
 * with each other.
 */
#include "project-manager/installers/pico_install.hpp"

#include "project-manager/installers/acquisition_records.hpp"
#include "project-manager/installers/installer_checks.hpp"

namespace kiv::project_manager {
namespace {

// The size is tested for presence before it is dereferenced. install_pico_connect depends on a
// true result here when it reads the size without a test of its own.
bool is_pinned_region(const PicoConnectRegionEntry& entry) {
  return entry.download_url.starts_with("https://") && entry.expected_size && *entry.expected_size > 0 &&
         is_sha256_hex_text(entry.expected_sha256);
}

}  // namespace

// The vendor's installer host and the builds' digests and sizes are not
// known here: until they are configured, PICO Connect is never fetched.
const PicoConnectSettings& shipped_pico_connect_settings() {
  static const PicoConnectSettings settings{{{
      {"china_mainland", "", "https://www.picoxr.com/cn/software/pico-link", "", std::nullopt},
      {"other", "", "https://www.picoxr.com/global/software/pico-link", "", std::nullopt},
  }}};
  return settings;
}

Result<void, DeploymentCode> install_pico_connect(const std::filesystem::path& data_root,
                                                  orchestrator::PicoRegion region,
                                                  const PicoConnectSettings& settings,
                                                  const InstallerServices& services, const StepCallback& report) {
  // The order of the settings array matters: index 0 must hold the mainland build, and a region
  // with another value takes index 1.
  const PicoConnectRegionEntry& entry =
      settings.regions[region == orchestrator::PicoRegion::ChinaMainland ? 0 : 1];
  if (!is_pinned_region(entry)) {
    orchestrator::DeploymentActivity failed;
    failed.phase = orchestrator::ActivityPhase::SourceFailed;
    failed.source = orchestrator::EditorDownloadSource::Official;
    failed.cause = DeploymentCode(deployment_code::kInstallerUnavailable);
    // If the callback answers with a code, that code is returned in place of
    // kInstallerUnavailable.
    if (auto answered = report(failed)) return Err(*answered);
    return Err(DeploymentCode(deployment_code::kInstallerUnavailable));
  }
  const std::uint64_t size = *entry.expected_size;
  InstallerRoad road;
  road.installer = data_root / "environment" / "pico-connect" / entry.region_name /
                   ("v" + std::string(kPicoConnectVersion)) / std::string(kPicoConnectFileName);
  road.stem = "PICOConnect";
  // Equal bounds leave one accepted size, unlike the Steam road, which accepts a range.
  road.check.min_size = size;
  road.check.max_size = size;
  road.check.expected_sha256 = entry.expected_sha256;
  road.check.signers = kPicoConnectInstallerSigners;
  road.download.url = entry.download_url;
  road.download.referer = entry.source_page;
  road.download.user_agent = "KIV-N1";
  road.download.total_timeout = std::chrono::seconds(3600);
  road.download.min_content_length = 0;
  road.download.max_content_length = kMaxInstallerContentLength;
  road.download.exact_content_length = size;
  road.download.max_body_bytes = size;
  road.download.redirect_rule =
      installer_redirect_rule(2, {url_host(entry.download_url)}, "unreviewed PICO Connect installer redirect");
  // The entry is captured by reference and lives in the caller's settings, so those must outlive
  // the run. The digest passed in is recorded beside the expected one.
  road.acquisition_text = [&entry, size](const std::string& file_sha256) {
    PicoAcquisitionRecord record;
    record.source_page = entry.source_page;
    record.region = entry.region_name;
    record.download_route = entry.download_url;
    record.version = std::string(kPicoConnectVersion);
    record.expected_size = size;
    record.expected_sha256 = entry.expected_sha256;
    record.file_sha256 = file_sha256;
    record.leaf_signer = std::string(kPicoConnectInstallerSigners[0]);
    return acquisition_text(record);
  };
  road.elevated = true;
  return run_installer_road(road, services, report);
}

}  // namespace kiv::project_manager
