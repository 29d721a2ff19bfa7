#include "project-manager/play_session/play_session_service.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "common/poisonable_mutex.hpp"
#include "project-manager/play_session/play_session_state.hpp"
#include "project-manager/processes/process_listing.hpp"

namespace kiv::project_manager {

using orchestrator::PlaySnapshot;
using orchestrator::SoftwareFact;
using Guard = common::PoisonableMutex::Guard;

struct PlaySessionService::Shared {
  std::shared_ptr<PlayHost> host;
  std::shared_ptr<const orchestrator::Clock> clock;
  std::shared_ptr<const orchestrator::MonotonicClock> monotonic;
  PlaySleep sleep;
  PlaySessionTiming timing;
  common::PoisonableMutex mutex;
  PlaySessionState state;  // guarded by mutex
  // How often a session has become "running"; changed under the mutex. A
  // snapshot compares it before its listing and under the lock, to tell a
  // listing taken before the session ran (which may miss the processes the
  // starter has just found) from a current one.
  std::atomic<std::uint64_t> running_entries{0};
};

namespace {

using Shared = PlaySessionService::Shared;

constexpr std::string_view kSteamAppGame = "438100";
constexpr std::string_view kSteamAppSteamVr = "250820";

bool runs_executable(const std::vector<ProcessIdentity>& listed, const std::string& executable) {
  return std::any_of(listed.begin(), listed.end(),
                     [&](const ProcessIdentity& p) { return same_normalized_path(p.image_path, executable); });
}

bool is_listed(const std::vector<ProcessIdentity>& listed, const ProcessIdentity& process) {
  return std::any_of(listed.begin(), listed.end(), [&](const ProcessIdentity& p) { return same_process(p, process); });
}

const RouteComponent* find_component(const std::vector<RouteComponent>& components, std::string_view id) {
  for (const auto& component : components) {
    if (component.component == id) return &component;
  }
  return nullptr;
}

// The session `id` of `route` when it exists and is in `phase`.
PlaySession* live_session(PlaySessionState& state, const std::string& id, NetworkRoute route, PlayPhase phase) {
  if (!state.session || state.session->session_id != id || state.session->route != route ||
      state.session->phase != phase) {
    return nullptr;
  }
  return &*state.session;
}

void set_attention(PlaySession& session, std::string_view issue) {
  session.phase = PlayPhase::Attention;
  session.issue = std::string(issue);
}

// Whether the observed components allow a start: one per route component,
// each verified with an executable.
bool ready_to_start(NetworkRoute route, const std::vector<RouteComponent>& observed) {
  const auto ids = route_component_ids(route);
  if (observed.size() != ids.size()) return false;
  return std::all_of(ids.begin(), ids.end(), [&](std::string_view id) {
    const RouteComponent* component = find_component(observed, id);
    return component && component->presence == ComponentPresence::Verified && component->executable;
  });
}

// What the starter runs to bring `component` up: Steam applications through
// the session's Steam client, everything else by its own executable.
LaunchSpec launch_spec_for(const PlaySession& session, const RouteComponent& component) {
  const RouteComponent* steam = find_component(session.components, "steam");
  if (steam == nullptr || !steam->executable) fatal("a play session without its Steam component");
  if (component.component == "vrchat") {
    LaunchSpec launch{*steam->executable, {"-applaunch", std::string(kSteamAppGame)}};
    if (session.route == NetworkRoute::DesktopPlay) launch.arguments.push_back("--no-vr");
    return launch;
  }
  if (component.component == "steamvr") return {*steam->executable, {"-applaunch", std::string(kSteamAppSteamVr)}};
  return {*component.executable, {}};
}

// The route's snapshot from a fresh observation and listing. When the
// listing may predate the session's turn to "running" (`listing_current`
// false), a running session is reported as it stands: judging it by a list
// taken before its game was found would finish a session whose game runs.
PlaySnapshot evaluate_snapshot(PlaySessionState& state, NetworkRoute route, const std::vector<RouteComponent>& fresh,
                               const std::vector<ProcessIdentity>& listed, bool listing_current,
                               std::string captured_at) {
  if (state.session && state.session->route == route) {
    PlaySession& session = *state.session;
    if (session.phase == PlayPhase::Running && listing_current) {
      const bool all_verified = std::all_of(fresh.begin(), fresh.end(), [](const RouteComponent& c) {
        return c.presence == ComponentPresence::Verified;
      });
      if (!all_verified) {
        set_attention(session, kIssueNotInstalled);
      } else {
        bool ended = listed.empty();
        for (const auto& component : session.components) {
          if (!component.executable || !runs_executable(listed, *component.executable)) ended = true;
        }
        if (ended) {
          session.phase = PlayPhase::Finished;
          session.issue.reset();
        }
      }
    }
    if (session.phase == PlayPhase::Finished &&
        std::none_of(session.tracked.begin(), session.tracked.end(),
                     [&](const ProcessIdentity& p) { return is_listed(listed, p); })) {
      state.session.reset();
      state.outcomes.erase(route);
    }
  }

  const PlaySession* own = state.session && state.session->route == route ? &*state.session : nullptr;
  PlaySnapshot snapshot;
  snapshot.route = route;
  for (const RouteComponent& component : fresh) {
    SoftwareFact fact{component.component, std::string(to_string(component.presence)), false, false};
    if (component.executable) {
      fact.running = runs_executable(listed, *component.executable);
      fact.owned = own != nullptr && std::any_of(own->tracked.begin(), own->tracked.end(), [&](const ProcessIdentity& p) {
                     return is_listed(listed, p) && same_normalized_path(p.image_path, *component.executable);
                   });
    }
    snapshot.software.push_back(std::move(fact));
  }

  if (own != nullptr) {
    snapshot.state = std::string(to_string(own->phase));
    snapshot.issue = own->issue;
  } else {
    snapshot.state = "idle";
    const auto outcome = state.outcomes.find(route);
    if (outcome != state.outcomes.end()) {
      bool shows = true;
      if (outcome->second == kIssueNotInstalled) {
        shows = std::any_of(snapshot.software.begin(), snapshot.software.end(),
                            [](const SoftwareFact& f) { return f.presence != "verified"; });
      } else if (outcome->second == kIssueOtherRouteActive) {
        shows = state.session.has_value();
      }
      if (shows) {
        snapshot.state = "attention";
        snapshot.issue = outcome->second;
      }
    }
  }
  snapshot.can_stop = own != nullptr;
  snapshot.captured_at = std::move(captured_at);
  return snapshot;
}

Result<PlaySnapshot, PlayError> take_snapshot(Shared& shared, NetworkRoute route) {
  const std::uint64_t running_entries = shared.running_entries.load();
  const auto fresh = shared.host->observe_route_components(route);
  KIV_TRY(const auto listed, shared.host->list_route_processes(route));
  Guard guard(shared.mutex);
  if (guard.poisoned()) return Err(PlayError::Unavailable);
  return evaluate_snapshot(shared.state, route, fresh, listed, shared.running_entries.load() == running_entries,
                           shared.clock->format_now_rfc3339_millis());
}

// The starter thread of session `id` on `route`.
void run_starter(const std::shared_ptr<Shared>& shared, const std::string& id, NetworkRoute route) {
  for (std::string_view component_id : route_component_ids(route)) {
    const auto deadline = shared->monotonic->now() + shared->timing.start_timeout;
    bool launched_here = false;
    for (;;) {
      {
        Guard guard(shared->mutex);
        if (guard.poisoned()) return;
        PlaySession* session = live_session(shared->state, id, route, PlayPhase::Starting);
        if (session == nullptr) return;
        auto listed = shared->host->list_route_processes(route);
        if (!listed) {
          set_attention(*session, kIssueStartFailed);
          return;
        }
        track_session_processes(*session, *listed);
        const RouteComponent* component = find_component(session->components, component_id);
        if (component == nullptr || !component->executable) {
          set_attention(*session, kIssueStartFailed);
          return;
        }
        if (runs_executable(*listed, *component->executable)) break;  // up: the next component
        if (!launched_here) {
          // The program to launch must still be the one the start checked.
          const auto fresh = shared->host->observe_route_components(route);
          const RouteComponent* now = find_component(fresh, component_id);
          if (now == nullptr || now->presence != ComponentPresence::Verified || !now->executable ||
              !same_normalized_path(*now->executable, *component->executable)) {
            set_attention(*session, kIssueStartFailed);
            return;
          }
          session->launched.insert(std::string(component_id));
          launched_here = true;
          if (!shared->host->launch_detached(launch_spec_for(*session, *component))) {
            set_attention(*session, kIssueStartFailed);
            return;
          }
        }
        if (shared->monotonic->now() >= deadline) {
          set_attention(*session, kIssueStartTimeout);
          return;
        }
      }
      shared->sleep(shared->timing.poll_interval);
    }
  }
  Guard guard(shared->mutex);
  if (guard.poisoned()) return;
  if (PlaySession* session = live_session(shared->state, id, route, PlayPhase::Starting)) {
    session->phase = PlayPhase::Running;
    ++shared->running_entries;
  }
}

// Removes the stopped session `id` and records the route's outcome (none:
// the stop succeeded). Called with the lock held.
void end_stop(PlaySessionState& state, const std::string& id, NetworkRoute route, std::optional<std::string_view> result) {
  if (live_session(state, id, route, PlayPhase::Stopping) == nullptr) return;
  state.session.reset();
  if (result) {
    state.outcomes[route] = std::string(*result);
  } else {
    state.outcomes.erase(route);
  }
}

// The closer thread of session `id` on `route`.
void run_closer(const std::shared_ptr<Shared>& shared, const std::string& id, NetworkRoute route) {
  const auto deadline = shared->monotonic->now() + shared->timing.close_timeout;
  std::vector<ProcessIdentity> asked;
  bool failed = false;
  for (;;) {
    {
      auto listed = shared->host->list_route_processes(route);
      Guard guard(shared->mutex);
      if (guard.poisoned()) return;
      PlaySession* session = live_session(shared->state, id, route, PlayPhase::Stopping);
      if (session == nullptr) return;
      if (!listed) {
        end_stop(shared->state, id, route, kIssueCloseFailed);
        return;
      }
      track_session_processes(*session, *listed);
      // Newest first: the game before the Steam client that started it.
      for (auto it = session->tracked.rbegin(); it != session->tracked.rend(); ++it) {
        if (!is_listed(*listed, *it) || is_listed(asked, *it)) continue;
        asked.push_back(*it);
        if (!shared->host->close_tracked_process(*it)) failed = true;
      }
      const bool tracked_running = std::any_of(session->tracked.begin(), session->tracked.end(),
                                               [&](const ProcessIdentity& p) { return is_listed(*listed, p); });
      const bool never_found = std::any_of(session->launched.begin(), session->launched.end(),
                                           [&](const std::string& c) { return !session->observed.contains(c); });
      if (!tracked_running && !never_found) {
        end_stop(shared->state, id, route, std::nullopt);
        return;
      }
      if (shared->monotonic->now() >= deadline) {
        end_stop(shared->state, id, route,
                 tracked_running ? (failed ? kIssueCloseFailed : kIssueCloseTimeout) : kIssueClosePending);
        return;
      }
    }
    shared->sleep(shared->timing.poll_interval);
  }
}

// Runs `body` on a detached thread. An exception that escapes it (it can
// only come from a failing allocation or host) has already poisoned the
// lock if it was held; the thread then just ends. False when no thread could
// be created.
template <class Body>
bool spawn_detached(Body body) {
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

PlaySessionService::PlaySessionService(std::shared_ptr<PlayHost> host, std::shared_ptr<const orchestrator::Clock> clock,
                                       std::shared_ptr<const orchestrator::MonotonicClock> monotonic, PlaySleep sleep,
                                       PlaySessionTiming timing)
    : shared_(std::make_shared<Shared>()) {
  shared_->host = std::move(host);
  shared_->clock = std::move(clock);
  shared_->monotonic = std::move(monotonic);
  shared_->sleep = sleep ? std::move(sleep) : PlaySleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  shared_->timing = timing;
}

PlaySessionService::~PlaySessionService() = default;

Result<PlaySnapshot, PlayError> PlaySessionService::snapshot(NetworkRoute route) { return take_snapshot(*shared_, route); }

Result<PlaySnapshot, PlayError> PlaySessionService::start(NetworkRoute route, std::string_view command_id) {
  const auto observed = shared_->host->observe_route_components(route);
  KIV_TRY(auto listed, shared_->host->list_route_processes(route));
  {
    Guard guard(shared_->mutex);
    if (guard.poisoned()) return Err(PlayError::Unavailable);
    PlaySessionState& state = shared_->state;
    KIV_TRY(const CommandRegistration registration,
            register_play_command(state.commands, command_id, route, PlayCommandAction::Start));
    if (registration == CommandRegistration::New && !state.session) {
      if (ready_to_start(route, observed)) {
        PlaySession session;
        session.session_id = std::string(command_id);
        session.processes_at_start = std::move(listed);
        session.components = observed;
        session.route = route;
        state.session = std::move(session);
        state.outcomes.erase(route);
        const std::string id(command_id);
        if (!spawn_detached([shared = shared_, id, route] { run_starter(shared, id, route); })) {
          set_attention(*state.session, kIssueStartFailed);
        }
      } else {
        state.outcomes[route] = std::string(kIssueNotInstalled);
      }
    }
    if (state.session && state.session->route != route) state.outcomes[route] = std::string(kIssueOtherRouteActive);
  }
  return take_snapshot(*shared_, route);
}

Result<PlaySnapshot, PlayError> PlaySessionService::stop(NetworkRoute route, std::string_view command_id) {
  {
    Guard guard(shared_->mutex);
    if (guard.poisoned()) return Err(PlayError::Unavailable);
    PlaySessionState& state = shared_->state;
    KIV_TRY(const CommandRegistration registration,
            register_play_command(state.commands, command_id, route, PlayCommandAction::Stop));
    if (registration == CommandRegistration::New && state.session && state.session->route == route &&
        state.session->phase != PlayPhase::Stopping) {
      state.session->phase = PlayPhase::Stopping;
      state.session->issue.reset();
      const std::string id = state.session->session_id;
      if (!spawn_detached([shared = shared_, id, route] { run_closer(shared, id, route); })) {
        // Nothing was asked to close: the session waits for another stop.
        set_attention(*state.session, kIssueCloseFailed);
      }
    }
  }
  return take_snapshot(*shared_, route);
}

std::shared_ptr<PlaySessionService> new_play_session_service(const orchestrator::EnvironmentDefaults& defaults,
                                                             std::shared_ptr<const orchestrator::Clock> clock) {
  auto host = std::make_shared<SystemPlayHost>(defaults, platform::system_process_table(),
                                               platform::system_window_system());
  return std::make_shared<PlaySessionService>(std::move(host), std::move(clock));
}

}  // namespace kiv::project_manager
