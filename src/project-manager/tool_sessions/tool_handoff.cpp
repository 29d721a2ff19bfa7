#include "project-manager/tool_sessions/tool_handoff.hpp"

#include <filesystem>
#include <system_error>

#include "common/environment.hpp"
#include "common/path_text.hpp"
#include "orchestrator/environment/steam.hpp"
#include "orchestrator/process/command_line.hpp"
#include "orchestrator/process/process_runner.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

Result<void, std::string> spawn_detached_tool(const platform::SpawnRequest& request) {
  platform::SpawnRequest detached = request;
  detached.break_away = true;
  if (!detached.environment) {
    detached.environment = orchestrator::build_child_environment(
        common::environment_entries(), orchestrator::new_child_process_options().removed_environment, {});
  }
  auto child = platform::spawn_child(detached);
  if (!child) return Err(child.error().message());
  // Dropping a break-away child leaves it running; a background thread reaps it.
  return ok;
}

std::string steam_launch_address(SteamLaunchKind kind, std::string_view app_id) {
  std::string_view verb = "run";
  if (kind == SteamLaunchKind::Install) verb = "install";
  if (kind == SteamLaunchKind::Uninstall) verb = "uninstall";
  return "steam://" + std::string(verb) + "/" + std::string(app_id);
}

std::optional<fs::path> find_steam_client(const fs::path& steam_folder) {
  fs::path client = steam_folder / "steam.exe";
  std::error_code error;
  const auto status = fs::symlink_status(client, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  return client;
}

Result<void, std::string> hand_off_to_steam(const orchestrator::EnvironmentDefaults& defaults,
                                            std::string_view app_id, SteamLaunchKind kind, const ToolSpawn& spawn) {
  const auto steam = orchestrator::find_steam_library_folders(defaults);
  if (!steam) return Err(std::string("steam_missing"));
  const auto found = find_steam_client(steam->install_folder);
  if (!found) return Err(std::string("steam_missing"));
  const fs::path& client = *found;
  if (!client.has_parent_path()) return Err(std::string("unavailable"));

  platform::SpawnRequest request;
  request.program = common::path_to_utf8(client);
  request.arguments = {"-url", steam_launch_address(kind, app_id)};
  request.working_dir = client.parent_path();
  request.break_away = true;
  if (!spawn(request)) return Err(std::string("handoff_failed"));
  return ok;
}

}  // namespace kiv::project_manager
