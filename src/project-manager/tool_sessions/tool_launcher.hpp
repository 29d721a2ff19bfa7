// What a companion-tool session asks of the machine, for the one tool it is
// bound to: the tool's installation, its running processes, a launch (or a
// hand-off to Steam), and a polite close of one of its processes. The
// sessions call `observe_tool` and `list_tool_processes` before they take
// their lock, and `launch_tool` and `close_tool_process` while they hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/process_table.hpp"

namespace kiv::project_manager {

// What a launch of a Steam tool asks Steam to do.
enum class SteamLaunchKind : std::uint8_t { Install, Run, Uninstall };

// The tool's installation. A Steam tool fills `steam_ready` and `build_id`;
// an installer tool fills `location` and `version`.
struct ToolObservation {
  std::string presence;  // "installed", "incomplete", "missing" (or "unknown" for Steam tools)
  std::optional<std::string> executable;
  std::optional<std::string> build_id;
  bool steam_ready = false;
  std::optional<std::string> location;
  std::optional<std::string> version;
};

// Thread-safe and immutable.
class ToolLauncher {
 public:
  virtual ~ToolLauncher() = default;
  // The tool's installation, or an error text.
  virtual Result<ToolObservation, std::string> observe_tool() const = 0;
  // Every running process of the tool, or "unavailable".
  virtual Result<std::vector<platform::ProcessIdentity>, std::string> list_tool_processes() const = 0;
  // Starts the tool: a Steam tool hands `kind` to Steam, an installer tool
  // starts `executable`. Returns once the program was created; fails with a
  // text such as "steam_missing", "not_installed", "handoff_failed".
  virtual Result<void, std::string> launch_tool(SteamLaunchKind kind, std::string_view executable) const = 0;
  // Asks one process to close; fails with "close_failed".
  virtual Result<void, std::string> close_tool_process(const platform::ProcessIdentity& process) const = 0;
};

}  // namespace kiv::project_manager
