/*
 * Answers the four questions of a tool session for one tool by joining installation detection, the
 * process table and the program start. Both launchers keep nothing between calls: their const
 * methods read the shared records and handles given at construction. The `executable` text that
 * `observe_tool` reports comes back through the session to `launch_tool`, where the installer
 * launcher starts it and the Steam launcher ignores it. Listing and closing go through the same
 * helpers for both, so their failure texts agree.
 */
#include "project-manager/tool_sessions/tool_launchers.hpp"

#include <filesystem>
#include <system_error>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/environment/steam.hpp"
#include "project-manager/installers/steam_metadata.hpp"
#include "project-manager/installers/tool_detection.hpp"
#include "project-manager/processes/process_listing.hpp"

namespace kiv::project_manager {
namespace detail_tool_launchers {

namespace fs = std::filesystem;

// The cause of a failed listing is dropped; callers see one text, and a session then returns it
// without changing its state.
Result<std::vector<platform::ProcessIdentity>, std::string> list_named(const ToolProcessAccess& access,
                                                                      std::string_view lower_case_name) {
  auto listed = list_processes_by_name(*access.processes, lower_case_name);
  if (!listed) return Err(std::string("unavailable"));
  return std::move(listed).value();
}

// Success says only that the request was made. Whether the process went shows in a later listing,
// which the session checks.
Result<void, std::string> close_one(const ToolProcessAccess& access, const platform::ProcessIdentity& process) {
  if (!request_process_close(*access.processes, *access.windows, process)) return Err(std::string("close_failed"));
  return ok;
}

// Looks at the entry itself and not at a link's target, so a link whose target is gone still
// counts as existing. The error code overload keeps a failed lookup from throwing.
bool is_existing_entry(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace detail_tool_launchers

SteamToolLauncher::SteamToolLauncher(std::shared_ptr<const ExternalToolObserver> observer, ToolProcessAccess access,
                                     ToolSpawn spawn)
    : observer_(std::move(observer)), access_(std::move(access)), spawn_(std::move(spawn)) {}

Result<ToolObservation, std::string> SteamToolLauncher::observe_tool() const {
  namespace fs = std::filesystem;
  std::vector<fs::path> libraries = observer_->default_libraries;
  bool ready = false;
  bool unreadable = false;
  if (auto steam = orchestrator::find_steam_library_folders(observer_->environment)) {
    // Replaces the fallback folders instead of adding to them. Only `common_folders` is moved
    // from, so `install_folder` stays usable below.
    libraries = std::move(steam->common_folders);
    ready = find_steam_client(steam->install_folder).has_value();
    const fs::path list = steam->install_folder / "steamapps" / "libraryfolders.vdf";
    // An absent list leaves the flag false; only an entry that is there but gives no text sets it.
    if (detail_tool_launchers::is_existing_entry(list)) unreadable = !read_steam_metadata_text(list);
  }
  const SteamAppInstallation found = read_steam_app_install_state(libraries, ready, unreadable, *observer_->entry);
  ToolObservation observation;
  observation.presence = found.state;
  if (found.executable) observation.executable = common::path_to_utf8_lossy(*found.executable);
  observation.build_id = found.build_id;
  observation.steam_ready = found.steam_client_present;
  return observation;
}

Result<std::vector<platform::ProcessIdentity>, std::string> SteamToolLauncher::list_tool_processes() const {
  return detail_tool_launchers::list_named(access_, observer_->entry->exe_name_lower);
}

Result<void, std::string> SteamToolLauncher::launch_tool(SteamLaunchKind kind, std::string_view) const {
  return hand_off_to_steam(observer_->environment, observer_->entry->app_id, kind, spawn_);
}

Result<void, std::string> SteamToolLauncher::close_tool_process(const platform::ProcessIdentity& process) const {
  return detail_tool_launchers::close_one(access_, process);
}

InstallerToolLauncher::InstallerToolLauncher(std::shared_ptr<const ToolInstallProbe> probe, ToolProcessAccess access,
                                             ToolSpawn spawn)
    : probe_(std::move(probe)), access_(std::move(access)), spawn_(std::move(spawn)) {}

Result<ToolObservation, std::string> InstallerToolLauncher::observe_tool() const {
  // Stands in when the probe has no registry, so detection then rests on the candidate folders. It
  // is static and outlives the reference bound to it.
  static const platform::EmptyRegistrySource kNoRegistry;
  const platform::RegistrySource& registry = probe_->registry ? *probe_->registry : kNoRegistry;
  ToolInstallation found = detect_tool_installation(registry, probe_->candidate_folders, *probe_->entry);
  // Unlike the Steam launcher, which passes "unknown" on as a presence, this one turns it into an
  // error, so the session evaluates nothing.
  if (found.state == "unknown") return Err(std::string("unavailable"));
  ToolObservation observation;
  observation.presence = std::move(found.state);
  if (found.executable) observation.executable = common::path_to_utf8_lossy(*found.executable);
  observation.location = std::move(found.location);
  observation.version = std::move(found.version);
  return observation;
}

Result<std::vector<platform::ProcessIdentity>, std::string> InstallerToolLauncher::list_tool_processes() const {
  return detail_tool_launchers::list_named(access_, probe_->entry->exe_name_lower);
}

Result<void, std::string> InstallerToolLauncher::launch_tool(SteamLaunchKind, std::string_view executable) const {
  namespace fs = std::filesystem;
  const fs::path program = common::path_from_utf8(executable);
  // Checked again at launch because the observation was made earlier, before the session took its
  // lock, and the file may have changed since. A failed check and a negative answer count the
  // same.
  auto is_program = is_pe_executable_file(program);
  if (!is_program || !*is_program) return Err(std::string("not_installed"));
  // A bare name such as "tool.exe" has no folder to use as the working folder.
  if (!program.has_parent_path()) return Err(std::string("unavailable"));
  platform::SpawnRequest request;
  request.program = common::path_to_utf8(program);
  request.working_dir = program.parent_path();
  request.break_away = true;
  if (!spawn_(request)) return Err(std::string("handoff_failed"));
  return ok;
}

Result<void, std::string> InstallerToolLauncher::close_tool_process(const platform::ProcessIdentity& process) const {
  return detail_tool_launchers::close_one(access_, process);
}

}  // namespace kiv::project_manager
