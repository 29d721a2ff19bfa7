#include "project-manager/play_session/play_session_state.hpp"

#include <algorithm>

namespace kiv::project_manager {

namespace {

bool is_command_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

bool among(const std::vector<ProcessIdentity>& processes, const ProcessIdentity& process) {
  return std::any_of(processes.begin(), processes.end(),
                     [&](const ProcessIdentity& p) { return same_process(p, process); });
}

}  // namespace

std::string_view to_string(PlayPhase phase) {
  switch (phase) {
    case PlayPhase::Starting: return "starting";
    case PlayPhase::Running: return "running";
    case PlayPhase::Attention: return "attention";
    case PlayPhase::Stopping: return "stopping";
    case PlayPhase::Finished: break;
  }
  return "finished";
}

bool is_valid_play_command_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), is_command_id_character);
}

Result<CommandRegistration, PlayError> register_play_command(PlayCommandRegistry& registry, std::string_view id,
                                                             NetworkRoute route, PlayCommandAction action) {
  if (const auto it = registry.entries.find(std::string(id)); it != registry.entries.end()) {
    if (it->second.route == route && it->second.action == action) return CommandRegistration::Replay;
    return Err(PlayError::InvalidCommand);
  }
  if (!is_valid_play_command_id(id) || registry.entries.size() >= kMaxPlayCommandIds) {
    return Err(PlayError::InvalidCommand);
  }
  registry.entries.emplace(std::string(id), PlayCommandRegistry::Use{route, action});
  return CommandRegistration::New;
}

void track_session_processes(PlaySession& session, const std::vector<ProcessIdentity>& listed) {
  for (const RouteComponent& component : session.components) {
    if (!session.launched.contains(component.component) || session.observed.contains(component.component)) continue;
    if (!component.executable) continue;
    for (const ProcessIdentity& process : listed) {
      if (among(session.processes_at_start, process)) continue;
      if (!same_normalized_path(process.image_path, *component.executable)) continue;
      session.tracked.push_back(process);
      session.observed.insert(component.component);
      break;
    }
  }
}

}  // namespace kiv::project_manager
