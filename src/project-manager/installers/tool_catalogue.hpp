// The two tool tables: the tools Steam installs (observed and launched in
// their Steam library) and the tools installed from their projects'
// published installers. Both are fixed for the life of the process.
//
// An installer row names one published file: its download address, SHA-256
// digest and size. Those three are settings; a row without all of them is
// "unpinned" and its installer is never downloaded or run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::project_manager {

// A tool installed through Steam.
struct SteamToolEntry {
  std::string_view id;
  std::string_view app_id;             // decimal digits
  std::string_view install_folder;     // folder name under "steamapps/common"
  std::string_view exe_relative_path;  // below the install folder, "/" separated
  std::string_view exe_name_lower;     // the running program's file name, lower case
};

// A tool installed from its project's published installer.
struct InstallerToolEntry {
  std::string tool_id;
  std::string source_page;     // the project's repository page; only recorded
  std::string download_route;  // https address of the installer file
  std::string file_name;       // the cached installer's name
  std::string version;
  std::string expected_sha256;  // 64 lower-case hex digits
  std::string exe_name;         // the installed program's file name
  std::string exe_name_lower;
  std::optional<std::uint64_t> expected_size;
  bool run_elevated = false;
  bool mirror_eligible = false;
};

// The 12 Steam tools, in table order.
std::span<const SteamToolEntry> steam_tool_table();
// The row whose id is exactly `id`.
const SteamToolEntry* lookup_external_tool_entry(std::string_view id);

// The installer rows with the hosts their downloads may be redirected to.
struct InstallerToolCatalogue {
  std::vector<InstallerToolEntry> entries;  // "slimevr", "vrct", "vrcx", "vrcs"
  // The code-hosting service's main site, release-asset host and
  // object-storage host, compared exactly.
  std::vector<std::string> redirect_hosts;

  // The row whose tool id is exactly `tool_id`.
  const InstallerToolEntry* lookup(std::string_view tool_id) const;
};

// The catalogue this program ships (rows in table order).
const InstallerToolCatalogue& shipped_installer_tool_catalogue();

// Shorthands over the shipped catalogue.
std::span<const InstallerToolEntry> installer_tool_table();
const InstallerToolEntry* lookup_installer_tool_entry(std::string_view tool_id);

// Whether the row names one published file: an https download address, a
// 64-digit lower-case hex digest and a size of at least 64 bytes.
bool is_pinned(const InstallerToolEntry& entry);

}  // namespace kiv::project_manager
