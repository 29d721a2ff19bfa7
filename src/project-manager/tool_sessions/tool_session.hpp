// The sessions of the companion tools: one per tool, each remembering at
// most one pending operation (a launch waiting for the tool's process, a
// close waiting for it to go, a Steam install or reinstall waiting for
// Steam), the one process it started and still owns, the last problem, and
// the command ids it was given.
//
// A session has no thread of its own and stores nothing: every command and
// every observation first observes the tool and lists its processes (before
// the lock), then re-evaluates the state under the session's lock, which is
// when completions and time limits are noticed. Time limits run on the
// monotonic clock; "capturedAt" comes from the shared clock.
//
// Installer tools (started directly) know the actions "start", "stop" and
// "cancel"; Steam tools also "install" and "reinstall", handed to Steam.
// Errors are texts: "unavailable" (a poisoned lock or a failed listing),
// "invalid_command" (a known command id given with another action),
// "command_limit" (a new id when 256 are registered; known ids still replay)
// or a failure text of the launcher's observation.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/poisonable_mutex.hpp"
#include "common/result.hpp"
#include "orchestrator/records/session_snapshots.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/monotonic_clock.hpp"
#include "project-manager/tool_sessions/tool_launcher.hpp"

namespace kiv::project_manager {

enum class ToolAction : std::uint8_t { Install, Start, Stop, Cancel, Reinstall };

// The action named `text` ("install", "start", "stop", "cancel",
// "reinstall"), exact bytes.
std::optional<ToolAction> parse_tool_action(std::string_view text);

// The pending operation, named by the activity text it shows.
enum class ToolActivity : std::uint8_t { Starting, Stopping, InstallRequested, ReinstallRequested };
std::string_view to_string(ToolActivity activity);

inline constexpr std::size_t kMaxToolCommandIds = 256;
inline constexpr std::chrono::seconds kToolStartLimit{60};
inline constexpr std::chrono::seconds kToolCloseLimit{8};
inline constexpr std::chrono::seconds kToolReinstallLimit{300};

struct PendingToolOperation {
  // The tool's processes when the operation began.
  std::vector<platform::ProcessIdentity> baseline;
  std::optional<std::string> expected_path;
  orchestrator::MonotonicClock::TimePoint started;
  ToolActivity kind = ToolActivity::Starting;
};

struct ToolSessionState {
  std::optional<PendingToolOperation> pending;
  std::optional<platform::ProcessIdentity> tracked;
  std::optional<std::string_view> issue;
  std::map<std::string, ToolAction, std::less<>> commands;  // never pruned
};

// The engine behind both kinds of tool session.
class ToolSession {
 public:
  // `steam` selects the Steam tool's actions, its reinstall phase and its
  // hand-off kinds.
  ToolSession(std::shared_ptr<const ToolLauncher> launcher, std::shared_ptr<const orchestrator::Clock> clock,
              std::shared_ptr<const orchestrator::MonotonicClock> monotonic, std::string tool_id, bool steam);

  const std::string& tool_id() const { return tool_id_; }

  struct Evaluated {
    ToolObservation observation;
    bool running = false;
    bool can_stop = false;
    std::optional<ToolActivity> activity;
    std::optional<std::string_view> issue;
    std::string captured_at;
  };
  Result<Evaluated, std::string> observe();
  Result<Evaluated, std::string> command(ToolAction action, std::string_view command_id);

 private:
  Evaluated evaluate(const ToolObservation& observed, const std::vector<platform::ProcessIdentity>& listed);
  void act(ToolAction action, const Evaluated& before, const ToolObservation& observed,
           const std::vector<platform::ProcessIdentity>& listed);
  void stop();

  std::shared_ptr<const ToolLauncher> launcher_;
  std::shared_ptr<const orchestrator::Clock> clock_;
  std::shared_ptr<const orchestrator::MonotonicClock> monotonic_;
  std::string tool_id_;
  bool steam_;
  common::PoisonableMutex mutex_;
  ToolSessionState state_;  // guarded by mutex_
};

// A tool installed from its own installer: "start", "stop", "cancel".
class InstallerToolService {
 public:
  InstallerToolService(std::shared_ptr<const ToolLauncher> launcher, std::shared_ptr<const orchestrator::Clock> clock,
                       std::string tool_id,
                       std::shared_ptr<const orchestrator::MonotonicClock> monotonic =
                           std::make_shared<orchestrator::SteadyMonotonicClock>());
  ToolSession& session() { return session_; }

 private:
  ToolSession session_;
};

// A tool installed and started through Steam: all five actions.
class ExternalToolService {
 public:
  ExternalToolService(std::shared_ptr<const ToolLauncher> launcher, std::shared_ptr<const orchestrator::Clock> clock,
                      std::string tool_id,
                      std::shared_ptr<const orchestrator::MonotonicClock> monotonic =
                          std::make_shared<orchestrator::SteadyMonotonicClock>());
  ToolSession& session() { return session_; }

 private:
  ToolSession session_;
};

// The command answers with the snapshot after the action; a command whose
// action the service does not know ("install" on an installer tool) is
// "invalid_command".
Result<orchestrator::InstallerToolSnapshot, std::string> handle_installer_tool_command(InstallerToolService& service,
                                                                                      ToolAction action,
                                                                                      std::string_view command_id);
Result<orchestrator::InstallerToolSnapshot, std::string> snapshot_installer_tool_session(InstallerToolService& service);

Result<orchestrator::ToolSnapshot, std::string> handle_external_tool_command(ExternalToolService& service,
                                                                           ToolAction action,
                                                                           std::string_view command_id);
Result<orchestrator::ToolSnapshot, std::string> snapshot_external_tool_session(ExternalToolService& service);

}  // namespace kiv::project_manager
