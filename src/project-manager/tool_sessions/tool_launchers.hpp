// The two launchers behind the tool sessions, each bound to one catalogue
// row through the record start-up built for it:
// - `SteamToolLauncher` reads the tool's state from Steam's libraries and
//   hands install, run and uninstall requests to the Steam client;
// - `InstallerToolLauncher` finds the tool from its uninstall entries and
//   default folders and starts the installed program itself.
// Both list the tool's processes by its lower-case program name and ask one
// of them to close through its windows. What they start breaks away from
// this process and keeps running after it ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.hpp"
#include "platform/window_system.hpp"
#include "project-manager/installers/tool_observers.hpp"
#include "project-manager/tool_sessions/tool_handoff.hpp"
#include "project-manager/tool_sessions/tool_launcher.hpp"

namespace kiv::project_manager {

// The machine's running processes and windows, as the launchers see them.
struct ToolProcessAccess {
  std::shared_ptr<const platform::ProcessTable> processes = platform::system_process_table();
  std::shared_ptr<const platform::WindowSystem> windows = platform::system_window_system();
};

class SteamToolLauncher final : public ToolLauncher {
 public:
  explicit SteamToolLauncher(std::shared_ptr<const ExternalToolObserver> observer, ToolProcessAccess access = {},
                             ToolSpawn spawn = spawn_detached_tool);

  // Presence over the libraries of the Steam found on the machine (the
  // fallback folders without one); "steam_ready" when its "steam.exe" is a
  // file. A library list that exists but cannot be read makes a tool that is
  // not found "unknown". Never fails.
  Result<ToolObservation, std::string> observe_tool() const override;
  Result<std::vector<platform::ProcessIdentity>, std::string> list_tool_processes() const override;
  // Hands `kind` to Steam; the executable is not used.
  Result<void, std::string> launch_tool(SteamLaunchKind kind, std::string_view executable) const override;
  Result<void, std::string> close_tool_process(const platform::ProcessIdentity& process) const override;

 private:
  std::shared_ptr<const ExternalToolObserver> observer_;
  ToolProcessAccess access_;
  ToolSpawn spawn_;
};

class InstallerToolLauncher final : public ToolLauncher {
 public:
  explicit InstallerToolLauncher(std::shared_ptr<const ToolInstallProbe> probe, ToolProcessAccess access = {},
                                 ToolSpawn spawn = spawn_detached_tool);

  // The detected installation; "unavailable" when it cannot be judged.
  Result<ToolObservation, std::string> observe_tool() const override;
  Result<std::vector<platform::ProcessIdentity>, std::string> list_tool_processes() const override;
  // Starts `executable` without arguments in its own folder: "not_installed"
  // unless it is a program file, "handoff_failed" when it cannot be started.
  // The kind is not used.
  Result<void, std::string> launch_tool(SteamLaunchKind kind, std::string_view executable) const override;
  Result<void, std::string> close_tool_process(const platform::ProcessIdentity& process) const override;

 private:
  std::shared_ptr<const ToolInstallProbe> probe_;
  ToolProcessAccess access_;
  ToolSpawn spawn_;
};

}  // namespace kiv::project_manager
