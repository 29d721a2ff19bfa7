// Starting a companion tool: the Steam hand-off ("steam.exe -url
// steam://<verb>/<app id>") and the start of the program itself. Programs
// started here break away from the process job and keep running after this
// process ends; their standard streams are the null device, their working
// folder the program's, their environment ours without the credential
// variables. A background thread reaps each one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "platform/child_process.hpp"
#include "project-manager/tool_sessions/tool_launcher.hpp"

namespace kiv::project_manager {

// Starts the program of `request` and returns once it was created, or the
// reason it was not. Tests replace it to record the requests.
using ToolSpawn = std::function<Result<void, std::string>(const platform::SpawnRequest&)>;

// The default: a break-away child, reaped in the background.
Result<void, std::string> spawn_detached_tool(const platform::SpawnRequest& request);

// "steam://install/<app id>", "steam://run/<app id>" or
// "steam://uninstall/<app id>".
std::string steam_launch_address(SteamLaunchKind kind, std::string_view app_id);

// The Steam client program, "steam.exe" in `steam_folder`, when it is a
// regular file (a link in its place does not count).
std::optional<std::filesystem::path> find_steam_client(const std::filesystem::path& steam_folder);

// Hands `kind` of the app to the Steam client of the machine. Fails with
// "steam_missing" when Steam or its "steam.exe" is not found, and with
// "handoff_failed" when the client cannot be started.
Result<void, std::string> hand_off_to_steam(const orchestrator::EnvironmentDefaults& defaults,
                                            std::string_view app_id, SteamLaunchKind kind,
                                            const ToolSpawn& spawn = spawn_detached_tool);

}  // namespace kiv::project_manager
