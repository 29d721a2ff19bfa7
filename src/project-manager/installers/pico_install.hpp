// The PICO Connect installer: one pinned build (10.6.6) per region, each
// accepted only at its exact size and SHA-256 and with the Authenticode
// signer "Douyin Vision Co., Ltd.", kept under
// "environment/pico-connect/<region>/v10.6.6" and run silently elevated.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "orchestrator/records/enumerations.hpp"
#include "project-manager/installers/installer_road.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kPicoConnectVersion = "10.6.6";
inline constexpr std::string_view kPicoConnectFileName = "PICOConnect-v10.6.6-win32-x64.exe";

// One region's build. The address, digest and size are settings; a region
// without all three is never downloaded or run.
struct PicoConnectRegionEntry {
  std::string region_name;  // folder name and recorded "region"
  std::string download_url;
  std::string source_page;  // sent as Referer and recorded
  std::string expected_sha256;
  std::optional<std::uint64_t> expected_size;
};

struct PicoConnectSettings {
  std::array<PicoConnectRegionEntry, 2> regions;  // "china_mainland", "other"
};

const PicoConnectSettings& shipped_pico_connect_settings();

// The road of one "install_pico_runtime" step for `region`.
Result<void, DeploymentCode> install_pico_connect(const std::filesystem::path& data_root,
                                                  orchestrator::PicoRegion region,
                                                  const PicoConnectSettings& settings,
                                                  const InstallerServices& services, const StepCallback& report);

}  // namespace kiv::project_manager
