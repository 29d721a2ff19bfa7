#include "project-manager/play_session/play_host.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "common/environment.hpp"
#include "common/path_text.hpp"
#include "orchestrator/process/command_line.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "platform/child_process.hpp"
#include "project-manager/processes/process_listing.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

std::string_view to_string(PlayError error) {
  switch (error) {
    case PlayError::Unavailable: return "unavailable";
    case PlayError::InvalidCommand: return "invalid_command";
    case PlayError::StartFailed: return "start_failed";
    case PlayError::CloseFailed: break;
  }
  return "close_failed";
}

SystemPlayHost::SystemPlayHost(orchestrator::EnvironmentDefaults defaults,
                               std::shared_ptr<const platform::ProcessTable> processes,
                               std::shared_ptr<const platform::WindowSystem> windows, platform::ProcessJob& job)
    : defaults_(std::move(defaults)), processes_(std::move(processes)), windows_(std::move(windows)), job_(job) {}

std::vector<RouteComponent> SystemPlayHost::observe_route_components(NetworkRoute route) {
  return project_manager::observe_route_components(defaults_, route);
}

Result<std::vector<ProcessIdentity>, PlayError> SystemPlayHost::list_route_processes(NetworkRoute route) {
  auto listed = list_play_processes(*processes_, route);
  if (!listed) return Err(PlayError::Unavailable);
  return std::move(listed).value();
}

Result<void, PlayError> SystemPlayHost::launch_detached(const LaunchSpec& launch) {
  // Programs are named by their full path only, never looked up in PATH.
  const fs::path program = common::path_from_utf8(launch.program);
  if (!program.is_absolute() || launch.program.find('\0') != std::string::npos) return Err(PlayError::StartFailed);
  for (const auto& argument : launch.arguments) {
    if (argument.find('\0') != std::string::npos) return Err(PlayError::StartFailed);
  }
  platform::SpawnRequest request;
  request.program = launch.program;
  request.arguments = launch.arguments;
  request.environment = orchestrator::build_child_environment(
      common::environment_entries(), orchestrator::new_child_process_options().removed_environment, {});
  if (program.has_parent_path()) request.working_dir = program.parent_path();
  auto child = platform::spawn_child(request, job_);
  if (!child) return Err(PlayError::StartFailed);
  try {
    std::thread([waited = std::move(child).value()]() mutable { (void)waited.wait(); }).detach();
  } catch (const std::system_error&) {
    // Without a thread to reap it the child cannot be left running: it was
    // ended with its group when the thread's copy of it was dropped.
    return Err(PlayError::StartFailed);
  }
  return ok;
}

Result<void, PlayError> SystemPlayHost::close_tracked_process(const ProcessIdentity& process) {
  if (!request_process_close(*processes_, *windows_, process)) return Err(PlayError::CloseFailed);
  return ok;
}

}  // namespace kiv::project_manager
