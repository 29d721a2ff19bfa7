// The shared state of the play sessions: at most one session (whatever its
// route), the lasting outcome of each route that has no session of its own,
// and the register of command ids that makes start and stop idempotent. The
// service keeps it behind one mutex; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "project-manager/play_session/play_host.hpp"

namespace kiv::project_manager {

enum class PlayPhase : std::uint8_t { Starting, Running, Attention, Stopping, Finished };
std::string_view to_string(PlayPhase phase);

// Issue codes of a session and outcomes of a route.
inline constexpr std::string_view kIssueNotInstalled = "not_installed";
inline constexpr std::string_view kIssueOtherRouteActive = "other_route_active";
inline constexpr std::string_view kIssueStartFailed = "start_failed";
inline constexpr std::string_view kIssueStartTimeout = "start_timeout";
inline constexpr std::string_view kIssueCloseFailed = "close_failed";
inline constexpr std::string_view kIssueCloseTimeout = "close_timeout";
inline constexpr std::string_view kIssueClosePending = "close_pending";

struct PlaySession {
  // The command id of the start that created the session.
  std::string session_id;
  // The route's processes when the start was accepted: never tracked.
  std::vector<ProcessIdentity> processes_at_start;
  // Processes the session launched, in the order they were found.
  std::vector<ProcessIdentity> tracked;
  // The route's components as observed when the start was accepted.
  std::vector<RouteComponent> components;
  PlayPhase phase = PlayPhase::Starting;
  // Components the session launched, and those of them whose process was
  // found.
  std::set<std::string> launched;
  std::set<std::string> observed;
  std::optional<std::string> issue;
  NetworkRoute route = NetworkRoute::DesktopPlay;
};

enum class PlayCommandAction : std::uint8_t { Stop, Start };

// Command ids by first use; never pruned.
struct PlayCommandRegistry {
  struct Use {
    NetworkRoute route;
    PlayCommandAction action;
  };
  std::unordered_map<std::string, Use> entries;
};

inline constexpr std::size_t kMaxPlayCommandIds = 4096;

struct PlaySessionState {
  std::optional<PlaySession> session;
  std::map<NetworkRoute, std::string> outcomes;
  PlayCommandRegistry commands;
};

// Whether `id` may name a new play command: 1 to 128 bytes of ASCII letters,
// digits, '-', '.', ':' and '_'.
bool is_valid_play_command_id(std::string_view id);

enum class CommandRegistration : std::uint8_t { New, Replay };

// A known id is a replay when used again for the same route and action, else
// InvalidCommand. A new id must be valid and the register not full (4096
// ids); it is then stored.
Result<CommandRegistration, PlayError> register_play_command(PlayCommandRegistry& registry, std::string_view id,
                                                             NetworkRoute route, PlayCommandAction action);

// For each launched component (route order) whose process has not been found
// yet, tracks the first listed process that was not running at the start and
// whose image path is the component's executable (normalised comparison);
// the component then counts as observed. At most one process per component.
void track_session_processes(PlaySession& session, const std::vector<ProcessIdentity>& listed);

}  // namespace kiv::project_manager
