/*
 * Holds the fixed tables of Steam tools and installer tools and the lookups over them. The Steam
 * table is a compile-time constant, while the installer catalogue is built on first use and then
 * shared by the shorthand functions. Lookups scan the rows in order, compare ids exactly and
 * return a pointer into the table, or null when no row matches. is_pinned tells whether a row
 * carries enough to be downloaded.
 */
#include "project-manager/installers/tool_catalogue.hpp"

#include <array>

#include "project-manager/installers/installer_checks.hpp"

namespace kiv::project_manager {
namespace {

// The last column repeats the file name of the fourth in lower case, without its folders:
// "bin/win64/vrstartup.exe" gives "vrstartup.exe". The array length must follow the row count,
// since a length that is too large would add rows with empty ids.
constexpr std::array<SteamToolEntry, 12> kSteamTools = {{
    {"vrcft", "3329480", "VRCFaceTracking", "VRCFaceTracking.exe", "vrcfacetracking.exe"},
    {"space", "3368750", "01spacecalibrator", "SpaceCalibrator.exe", "spacecalibrator.exe"},
    {"advanced", "1009850", "OVR_AdvancedSettings", "AdvancedSettings.exe", "advancedsettings.exe"},
    {"toolkit", "1068820", "OVR Toolkit", "Launcher/OVR Toolkit Launcher.exe", "ovr toolkit launcher.exe"},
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

// The repository pages, download addresses, digests and sizes must be taken
// from the published release files of the listed versions. Until they are
// filled in, every row is unpinned and its installer is never fetched.
InstallerToolCatalogue build_shipped_catalogue() {
  InstallerToolCatalogue catalogue;
  // The rows are filled by position, so field order matters. The two flags at the end are
  // run_elevated and then mirror_eligible: "vrcx" runs without elevation but may use a mirror.
  catalogue.entries = {
      {"slimevr", "", "", "slimevr_web_installer.exe", "5.0.0", "", "SlimeVR.exe", "slimevr.exe",
       std::nullopt, true, true},
      {"vrct", "", "", "VRCT_3.6.1_x64-setup.exe", "3.6.1", "", "VRCT.exe", "vrct.exe", std::nullopt,
       false, false},
      {"vrcx", "", "", "VRCX_2026.09.16_Setup.exe", "2026.09.16", "", "VRCX.exe", "vrcx.exe",
       std::nullopt, false, true},
      {"vrcs", "", "", "VRCS-0.3.7-windows-x64.exe", "0.3.7", "", "VRCS.exe", "vrcs.exe", std::nullopt,
       false, false},
  };
  catalogue.redirect_hosts = {"github.com", "release-assets.githubusercontent.com",
                              "objects.githubusercontent.com"};
  return catalogue;
}

}  // namespace

std::span<const SteamToolEntry> steam_tool_table() { return kSteamTools; }

const SteamToolEntry* lookup_external_tool_entry(std::string_view id) {
  for (const SteamToolEntry& row : kSteamTools) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// The pointer refers into this catalogue's own vector, so it is valid only while the catalogue
// lives and its entries are not changed.
const InstallerToolEntry* InstallerToolCatalogue::lookup(std::string_view tool_id) const {
  for (const InstallerToolEntry& row : entries) {
    if (row.tool_id == tool_id) return &row;
  }
  return nullptr;
}

const InstallerToolCatalogue& shipped_installer_tool_catalogue() {
  // The local static is initialised once, even with concurrent first calls, and lasts for the
  // process, which keeps the spans and pointers handed out valid.
  static const InstallerToolCatalogue catalogue = build_shipped_catalogue();
  return catalogue;
}

std::span<const InstallerToolEntry> installer_tool_table() {
  return shipped_installer_tool_catalogue().entries;
}

const InstallerToolEntry* lookup_installer_tool_entry(std::string_view tool_id) {
  return shipped_installer_tool_catalogue().lookup(tool_id);
}

// The floor of 64 bytes matches the smallest file that is_pe_executable_file can accept.
bool is_pinned(const InstallerToolEntry& entry) {
  return entry.download_route.starts_with("https://") && is_sha256_hex_text(entry.expected_sha256) &&
         entry.expected_size && *entry.expected_size >= 64;
}

}  // namespace kiv::project_manager
