// What the play sessions ask of the machine: the route's software, its
// running processes, launching a program without waiting for it, and asking
// one process to close. The play-session service calls these from the
// request thread and from its starter and closer threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "platform/process_job.hpp"
#include "platform/process_table.hpp"
#include "platform/window_system.hpp"
#include "project-manager/play_session/route_components.hpp"
#include "project-manager/processes/process_identity.hpp"

namespace kiv::project_manager {

// The failures of the play sessions, as the codes "unavailable",
// "invalid_command", "start_failed" and "close_failed".
enum class PlayError : std::uint8_t { Unavailable, InvalidCommand, StartFailed, CloseFailed };
std::string_view to_string(PlayError error);

// A program to start: its path and its arguments.
struct LaunchSpec {
  std::string program;
  std::vector<std::string> arguments;

  bool operator==(const LaunchSpec&) const = default;
};

// Thread-safe.
class PlayHost {
 public:
  virtual ~PlayHost() = default;
  // The route's components in route order; never fails.
  virtual std::vector<RouteComponent> observe_route_components(NetworkRoute route) = 0;
  // The route's running processes; fails with Unavailable.
  virtual Result<std::vector<ProcessIdentity>, PlayError> list_route_processes(NetworkRoute route) = 0;
  // Starts the program and returns without waiting for it; fails with
  // StartFailed.
  virtual Result<void, PlayError> launch_detached(const LaunchSpec& launch) = 0;
  // Asks one process to close; fails with CloseFailed.
  virtual Result<void, PlayError> close_tracked_process(const ProcessIdentity& process) = 0;
};

// The machine's host. Programs are started with the null device as their
// standard streams, in their own folder, with the credential variables
// removed from their environment, and inside the process job, so that they
// end with this process; a detached thread per program waits for it to end
// and reaps it.
class SystemPlayHost final : public PlayHost {
 public:
  SystemPlayHost(orchestrator::EnvironmentDefaults defaults, std::shared_ptr<const platform::ProcessTable> processes,
                 std::shared_ptr<const platform::WindowSystem> windows,
                 platform::ProcessJob& job = platform::process_job());

  std::vector<RouteComponent> observe_route_components(NetworkRoute route) override;
  Result<std::vector<ProcessIdentity>, PlayError> list_route_processes(NetworkRoute route) override;
  Result<void, PlayError> launch_detached(const LaunchSpec& launch) override;
  Result<void, PlayError> close_tracked_process(const ProcessIdentity& process) override;

 private:
  orchestrator::EnvironmentDefaults defaults_;
  std::shared_ptr<const platform::ProcessTable> processes_;
  std::shared_ptr<const platform::WindowSystem> windows_;
  platform::ProcessJob& job_;
};

}  // namespace kiv::project_manager
