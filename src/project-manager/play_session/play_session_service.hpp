// The play-session service: starts VRChat through Steam on one of the two
// play routes, stops what it started, and reports the state in between.
//
// Every request answers at once with the route's snapshot. A start that
// passes its checks creates the session and a starter thread, which brings
// the route's components up one at a time (launching each that is not
// running yet, through Steam where it is a Steam application) and waits up to
// a start timeout per component. A stop hands the session to a closer
// thread, which asks the processes the session launched to close, newest
// first, and waits up to a close timeout. Threads are never joined: each ends
// by itself, and gives way when the session changed under it. Their results
// show in later snapshots as the session's phase and issue or the route's
// outcome.
//
// One mutex guards the whole state. Observation and process listing of a
// request run before it is taken; the starter holds it from its session check
// through launching, the closer through its close requests, and both release
// it while they sleep. A mutex poisoned by an exception makes every request
// answer "unavailable".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/session_snapshots.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/monotonic_clock.hpp"
#include "project-manager/play_session/play_host.hpp"

namespace kiv::project_manager {

struct PlaySessionTiming {
  std::chrono::milliseconds start_timeout{60'000};  // per component
  std::chrono::milliseconds close_timeout{8'000};   // per stop
  std::chrono::milliseconds poll_interval{200};
};

// How the threads wait between polls.
using PlaySleep = std::function<void(std::chrono::milliseconds)>;

class PlaySessionService {
 public:
  PlaySessionService(std::shared_ptr<PlayHost> host, std::shared_ptr<const orchestrator::Clock> clock,
                     std::shared_ptr<const orchestrator::MonotonicClock> monotonic =
                         std::make_shared<orchestrator::SteadyMonotonicClock>(),
                     PlaySleep sleep = nullptr, PlaySessionTiming timing = {});
  ~PlaySessionService();
  PlaySessionService(const PlaySessionService&) = delete;
  PlaySessionService& operator=(const PlaySessionService&) = delete;

  // The route's snapshot, bringing a running session up to date: a session
  // whose software is no longer verified needs attention; one whose
  // components no longer all run is finished, and is removed as soon as none
  // of its own processes runs. Fails with Unavailable.
  Result<orchestrator::PlaySnapshot, PlayError> snapshot(NetworkRoute route);
  // Accepts a start of the route under `command_id`, then answers the
  // route's snapshot. Fails with Unavailable or InvalidCommand.
  Result<orchestrator::PlaySnapshot, PlayError> start(NetworkRoute route, std::string_view command_id);
  // Accepts a stop of the route's session under `command_id`, then answers
  // the route's snapshot. Fails with Unavailable or InvalidCommand.
  Result<orchestrator::PlaySnapshot, PlayError> stop(NetworkRoute route, std::string_view command_id);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The service of this machine: the system play host over `defaults`, the
// system process table and window services, and real time.
std::shared_ptr<PlaySessionService> new_play_session_service(const orchestrator::EnvironmentDefaults& defaults,
                                                             std::shared_ptr<const orchestrator::Clock> clock);

}  // namespace kiv::project_manager
