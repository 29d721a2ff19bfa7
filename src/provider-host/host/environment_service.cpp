#include "provider-host/host/environment_service.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "common/hash.hpp"
#include "project-manager/projects/environment_managers.hpp"
#include "orchestrator/time/task_id.hpp"

namespace kiv::provider_host {

namespace {

constexpr std::array<SteamToolEntry, 12> kSteamTools = {{
    {"vrcft", "3329480", "VRCFaceTracking", "VRCFaceTracking.exe", "vrcfacetracking.exe"},
    {"space", "3368750", "01spacecalibrator", "SpaceCalibrator.exe", "spacecalibrator.exe"},
    {"advanced", "1009850", "OVR_AdvancedSettings", "AdvancedSettings.exe", "advancedsettings.exe"},
    {"toolkit", "1068820", "OVR Toolkit", "Launcher/OVR Toolkit Launcher.exe",
     "ovr toolkit launcher.exe"},
    {"oyasumi", "2538150", "OyasumiVR", "OyasumiVR.exe", "oyasumivr.exe"},
    {"translator", "4304620", "OVR Overlay Translator", "OVR-Overlay-Translator.exe",
     "ovr-overlay-translator.exe"},
    {"chilloutvr", "661130", "ChilloutVR", "ChilloutVR.exe", "chilloutvr.exe"},
    {"reborn", "2089520", "Reborn", "Reborn.exe", "reborn.exe"},
    {"vrchat", "438100", "VRChat", "VRChat.exe", "vrchat.exe"},
    {"steamvr", "250820", "SteamVR", "bin/win64/vrstartup.exe", "vrstartup.exe"},
    {"desktopplus", "1494460", "DesktopPlus", "DesktopPlus.exe", "desktopplus.exe"},
    {"fpsvr", "908520", "fpsVR", "fpsVR.exe", "fpsvr.exe"},
}};

// The project pages, download addresses, digests and sizes must be taken from
// the published release files of the listed versions. Until they are filled
// in, every installer run is refused by `check_installer_download`.
constexpr std::array<InstallerToolEntry, 4> kInstallerTools = {{
    {"slimevr", "", "", "slimevr_web_installer.exe", "5.0.0", "", "SlimeVR.exe", "slimevr.exe",
     std::nullopt, true, true},
    {"vrct", "", "", "VRCT_3.6.1_x64-setup.exe", "3.6.1", "", "VRCT.exe", "vrct.exe", std::nullopt,
     false, false},
    {"vrcx", "", "", "VRCX_2026.09.16_Setup.exe", "2026.09.16", "", "VRCX.exe", "vrcx.exe",
     std::nullopt, false, true},
    {"vrcs", "", "", "VRCS-0.3.7-windows-x64.exe", "0.3.7", "", "VRCS.exe", "vrcs.exe",
     std::nullopt, false, false},
}};

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::span<const SteamToolEntry> steam_tool_table() { return kSteamTools; }
std::span<const InstallerToolEntry> installer_tool_table() { return kInstallerTools; }

const SteamToolEntry* lookup_external_tool_entry(std::string_view tool_id) {
  for (const SteamToolEntry& row : kSteamTools) {
    if (row.tool_id == tool_id) return &row;
  }
  return nullptr;
}

const InstallerToolEntry* lookup_installer_tool_entry(std::string_view tool_id) {
  for (const InstallerToolEntry& row : kInstallerTools) {
    if (row.tool_id == tool_id) return &row;
  }
  return nullptr;
}

Result<void, std::string> check_installer_download(const InstallerToolEntry& entry,
                                                   const std::filesystem::path& installer) {
  const std::string tool = "the " + std::string(entry.tool_id) + " installer";
  if (!is_lower_hex_digest(entry.expected_sha256) || !entry.expected_size) {
    return Err(tool + " has no known SHA-256 digest and size; it is not run");
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(installer, error);
  if (error) return Err(tool + " cannot be read: " + error.message());
  if (size != *entry.expected_size) {
    return Err(tool + " has " + std::to_string(size) + " bytes, expected " +
               std::to_string(*entry.expected_size) + "; it is not run");
  }
  auto digest = common::sha256_file(installer, *entry.expected_size);
  if (!digest) return Err(tool + " cannot be read: " + digest.error().message);
  if (common::to_hex_lower(*digest) != entry.expected_sha256) {
    return Err(tool + " does not match its expected SHA-256 digest; it is not run");
  }
  return ok;
}

Result<std::shared_ptr<EnvironmentService>, std::string> build_environment_service(
    orchestrator::TaskStorePtr store, const orchestrator::EnvironmentDefaults& defaults) {
  auto service = std::make_shared<EnvironmentService>();
  service->defaults = defaults;
  service->configured_defaults = defaults;
  for (const SteamToolEntry& row : steam_tool_table()) {
    service->steam_tools.insert_or_assign(std::string(row.tool_id), row);
  }
  for (const InstallerToolEntry& row : installer_tool_table()) {
    service->installer_tools.insert_or_assign(std::string(row.tool_id), row);
  }
  auto runtime = orchestrator::open_task_runtime_with_store(
      std::move(store), orchestrator::make_system_clock(), orchestrator::make_task_id_source());
  if (!runtime) return Err(runtime.error().to_string());
  service->deployment_runtime = std::move(runtime).value();
  service->process_runner = std::make_shared<orchestrator::SystemProcessRunner>();
  service->clock = orchestrator::make_system_clock();
  service->observer.defaults = defaults;
  service->observer.process_runner = service->process_runner;
  service->observer.clock = service->clock;
  service->observer.vcc_settings_reader = std::make_shared<project_manager::ProjectVccSettingsReader>();
  return service;
}

}  // namespace kiv::provider_host
