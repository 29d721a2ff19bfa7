/*
 * Runs the state machine that turns observations and commands into a pending operation, a tracked
 * process and an issue. `observe` and `command` question the launcher first, then take the lock
 * and call `evaluate`, which settles whatever has finished or run out of time. `command` then
 * registers its id, lets `act` change the state, and evaluates again for the answer. `act` does
 * not wait for an outcome: it leaves a pending operation that later evaluations close. The
 * functions at the end turn the result into the snapshot of each tool kind.
 */
#include "project-manager/tool_sessions/tool_session.hpp"

#include <algorithm>
#include <utility>

#include "project-manager/processes/process_identity.hpp"
#include "project-manager/tool_sessions/tool_path.hpp"

namespace kiv::project_manager {

using platform::ProcessIdentity;
using Guard = common::PoisonableMutex::Guard;

namespace {

// These three refuse a call as errors, while the issues below travel inside a successful answer.
constexpr std::string_view kToolUnavailable = "unavailable";
constexpr std::string_view kToolInvalidCommand = "invalid_command";
constexpr std::string_view kToolCommandLimit = "command_limit";

// The state keeps issues as string views. That holds because these constants view literals that
// live as long as the program; a text built at run time must not be stored there.
constexpr std::string_view kIssueSteamMissing = "steam_missing";
constexpr std::string_view kIssueToolNotInstalled = "not_installed";
constexpr std::string_view kIssueCloseFirst = "close_first";
constexpr std::string_view kIssueHandoffFailed = "handoff_failed";
constexpr std::string_view kIssueToolCloseFailed = "close_failed";
constexpr std::string_view kIssueToolStartTimeout = "start_timeout";
constexpr std::string_view kIssueToolCloseTimeout = "close_timeout";
constexpr std::string_view kIssueReinstallTimeout = "reinstall_timeout";

constexpr std::string_view kToolInstalled = "installed";

// Compares process identity, not the path, so another process of the same program does not pass
// for the one looked for.
bool holds_process(const std::vector<ProcessIdentity>& listed, const ProcessIdentity& process) {
  return std::any_of(listed.begin(), listed.end(), [&](const ProcessIdentity& p) { return same_process(p, process); });
}

// False without a known executable, even when processes are listed.
bool runs_tool_executable(const std::vector<ProcessIdentity>& listed, const std::optional<std::string>& executable) {
  return executable && std::any_of(listed.begin(), listed.end(), [&](const ProcessIdentity& p) {
           return same_tool_path(p.image_path, *executable);
         });
}

std::string_view activity_text(const std::optional<ToolActivity>& activity) {
  return activity ? to_string(*activity) : std::string_view("idle");
}

std::optional<std::string> issue_text(const std::optional<std::string_view>& issue) {
  return issue ? std::optional<std::string>(std::string(*issue)) : std::nullopt;
}

// Runs after the lock is released: `evaluated` is the caller's own copy, and the tool id does not
// change after construction.
orchestrator::InstallerToolSnapshot installer_snapshot(const ToolSession& session,
                                                       const ToolSession::Evaluated& evaluated) {
  orchestrator::InstallerToolSnapshot snapshot;
  snapshot.tool_id = session.tool_id();
  snapshot.captured_at = evaluated.captured_at;
  snapshot.presence = evaluated.observation.presence;
  snapshot.location = evaluated.observation.location;
  snapshot.version = evaluated.observation.version;
  snapshot.running = evaluated.running;
  snapshot.can_stop = evaluated.can_stop;
  snapshot.activity = std::string(activity_text(evaluated.activity));
  snapshot.issue = issue_text(evaluated.issue);
  return snapshot;
}

orchestrator::ToolSnapshot external_snapshot(const ToolSession& session, const ToolSession::Evaluated& evaluated) {
  orchestrator::ToolSnapshot snapshot;
  snapshot.tool_id = session.tool_id();
  snapshot.captured_at = evaluated.captured_at;
  snapshot.presence = evaluated.observation.presence;
  snapshot.steam_ready = evaluated.observation.steam_ready;
  snapshot.build_id = evaluated.observation.build_id;
  snapshot.running = evaluated.running;
  snapshot.can_stop = evaluated.can_stop;
  snapshot.activity = std::string(activity_text(evaluated.activity));
  snapshot.issue = issue_text(evaluated.issue);
  return snapshot;
}

}  // namespace

std::optional<ToolAction> parse_tool_action(std::string_view text) {
  if (text == "install") return ToolAction::Install;
  if (text == "start") return ToolAction::Start;
  if (text == "stop") return ToolAction::Stop;
  if (text == "cancel") return ToolAction::Cancel;
  if (text == "reinstall") return ToolAction::Reinstall;
  return std::nullopt;
}

std::string_view to_string(ToolActivity activity) {
  switch (activity) {
    case ToolActivity::Starting:
      return "starting";
    case ToolActivity::Stopping:
      return "stopping";
    case ToolActivity::InstallRequested:
      return "install_requested";
    case ToolActivity::ReinstallRequested:
      return "reinstall_requested";
  }
  // Reached only by a value that is none of the enumerators.
  return "idle";
}

ToolSession::ToolSession(std::shared_ptr<const ToolLauncher> launcher, std::shared_ptr<const orchestrator::Clock> clock,
                         std::shared_ptr<const orchestrator::MonotonicClock> monotonic, std::string tool_id, bool steam)
    : launcher_(std::move(launcher)),
      clock_(std::move(clock)),
      monotonic_(std::move(monotonic)),
      tool_id_(std::move(tool_id)),
      steam_(steam) {}

// Must be called with `mutex_` held. The order matters: the tracked process is checked first
// because a pending close ends when it is gone, and the reinstall step comes before the general
// one because it may replace the pending operation.
ToolSession::Evaluated ToolSession::evaluate(const ToolObservation& observed,
                                             const std::vector<ProcessIdentity>& listed) {
  ToolSessionState& s = state_;
  const auto now = monotonic_->now();

  // The process the session started has gone.
  if (s.tracked && !holds_process(listed, *s.tracked)) {
    // An issue goes with the process it was about: after "close_timeout", a tool that closes late
    // clears the message here.
    s.tracked.reset();
    s.issue.reset();
  }

  // A Steam reinstall turns into an install once Steam has removed the tool.
  if (steam_ && s.pending && s.pending->kind == ToolActivity::ReinstallRequested) {
    // "unknown" does not count as removed, so an unreadable library list keeps the reinstall
    // waiting until its limit.
    if (observed.presence == "missing" || observed.presence == "incomplete") {
      // Asked under the lock, and the pending kind changes at once, so two evaluations cannot both
      // request the install.
      if (launcher_->launch_tool(SteamLaunchKind::Install, {})) {
        s.pending = PendingToolOperation{listed, std::nullopt, now, ToolActivity::InstallRequested};
      } else {
        s.pending.reset();
        s.issue = kIssueHandoffFailed;
      }
    } else if (now - s.pending->started >= kToolReinstallLimit) {
      // Reached when the tool has not been seen as removed 300 seconds after the request. The
      // install is then not asked for.
      s.pending.reset();
      s.issue = kIssueReinstallTimeout;
    }
  }

  if (s.pending) {
    // `op` refers into `s.pending`, so nothing may read it after a `reset()` below; the baseline
    // is compared before that.
    const PendingToolOperation& op = *s.pending;
    const auto elapsed = now - op.started;
    std::optional<ProcessIdentity> match;
    // Only a start uses the match. Without an expected path there is none, and the start ends at
    // its time limit.
    if (op.expected_path) {
      const auto it = std::find_if(listed.begin(), listed.end(), [&](const ProcessIdentity& p) {
        return same_tool_path(p.image_path, *op.expected_path);
      });
      if (it != listed.end()) match = *it;
    }
    switch (op.kind) {
      case ToolActivity::InstallRequested:
        // An install has no time limit: it stays pending until the tool is seen as installed or
        // the operation is cancelled.
        if (observed.presence == kToolInstalled) {
          s.pending.reset();
          s.issue.reset();
        }
        break;
      case ToolActivity::Starting:
        // Tested before the limit, so a tool first seen at a poll 75 seconds after its launch is
        // still accepted, although the limit is 60.
        if (match) {
          // A process that already ran when the launch was made is not the
          // one the launch started.
          if (holds_process(op.baseline, *match)) {
            s.tracked.reset();
          } else {
            // From here on the session owns this process: `can_stop` becomes true and `stop` may
            // ask it to close.
            s.tracked = *match;
          }
          s.pending.reset();
          s.issue.reset();
        } else if (elapsed >= kToolStartLimit) {
          s.pending.reset();
          s.issue = kIssueToolStartTimeout;
        }
        break;
      case ToolActivity::Stopping:
        // The check at the top has already cleared `tracked` if the process left the list, which
        // is how a close completes.
        if (!s.tracked) {
          s.pending.reset();
          s.issue.reset();
        } else if (elapsed >= kToolCloseLimit) {
          // `tracked` stays set, so another stop can be tried after the 8 seconds have run out.
          s.pending.reset();
          s.issue = kIssueToolCloseTimeout;
        }
        break;
      // Still waiting for the removal; the step above has dealt with this kind.
      case ToolActivity::ReinstallRequested:
        break;
    }
  }

  Evaluated evaluated;
  evaluated.observation = observed;
  // The tracked process counts as running even when the observation names no executable.
  evaluated.running = runs_tool_executable(listed, observed.executable) || s.tracked.has_value();
  evaluated.can_stop = s.tracked.has_value();
  if (s.pending) evaluated.activity = s.pending->kind;
  evaluated.issue = s.issue;
  evaluated.captured_at = clock_->format_now_rfc3339_millis();
  return evaluated;
}

Result<ToolSession::Evaluated, std::string> ToolSession::observe() {
  // If either question fails, the call returns before the lock and the state stays as it was,
  // though the time of a pending operation runs on.
  KIV_TRY(const ToolObservation observed, launcher_->observe_tool());
  KIV_TRY(const std::vector<ProcessIdentity> listed, launcher_->list_tool_processes());
  Guard guard(mutex_);
  if (guard.poisoned()) return Err(std::string(kToolUnavailable));
  // More than a read: it can end operations and even hand the second half of a reinstall to Steam.
  return evaluate(observed, listed);
}

Result<ToolSession::Evaluated, std::string> ToolSession::command(ToolAction action, std::string_view command_id) {
  // Refused before the id is registered, so the same id can still be used with another action.
  if (!steam_ && (action == ToolAction::Install || action == ToolAction::Reinstall)) {
    return Err(std::string(kToolInvalidCommand));
  }
  KIV_TRY(const ToolObservation observed, launcher_->observe_tool());
  KIV_TRY(const std::vector<ProcessIdentity> listed, launcher_->list_tool_processes());
  Guard guard(mutex_);
  if (guard.poisoned()) return Err(std::string(kToolUnavailable));
  // Settles the old state first, so a start that has just timed out no longer blocks the new
  // action.
  const Evaluated before = evaluate(observed, listed);

  // A repeated id with the same action gets the current state and acts no more: "start" sent twice
  // as "c1" launches once, while "stop" as "c1" is refused.
  if (const auto known = state_.commands.find(command_id); known != state_.commands.end()) {
    if (known->second == action) return before;
    return Err(std::string(kToolInvalidCommand));
  }
  // Comes after the lookup so that known ids still answer when the table is full. With 256
  // registered, the next new id is refused.
  if (state_.commands.size() >= kMaxToolCommandIds) return Err(std::string(kToolCommandLimit));
  // Registered before acting, so an id is used up even when the action ends in an issue; a retry
  // needs a new id.
  state_.commands.emplace(std::string(command_id), action);

  act(action, before, observed, listed);
  // Uses the same observation and list as before the action, so a process just launched is first
  // noticed by a later call.
  return evaluate(observed, listed);
}

void ToolSession::stop() {
  state_.issue.reset();
  if (!state_.tracked) return;
  if (!launcher_->close_tool_process(*state_.tracked)) {
    // A pending operation is left as it was when the close request fails.
    state_.issue = kIssueToolCloseFailed;
    return;
  }
  // Replaces any other pending operation. The baseline and path stay empty because completion is
  // judged by `tracked` alone.
  state_.pending = PendingToolOperation{{}, std::nullopt, monotonic_->now(), ToolActivity::Stopping};
}

// Needs the lock and a state just settled by `evaluate`. Failures go into `s.issue`; the command
// itself still succeeds.
void ToolSession::act(ToolAction action, const Evaluated& before, const ToolObservation& observed,
                      const std::vector<ProcessIdentity>& listed) {
  ToolSessionState& s = state_;
  const bool installed = observed.presence == kToolInstalled;
  // Called only after the launcher succeeded, and reads the clock anew, so time spent launching
  // does not count towards the limit.
  const auto begin = [&](std::optional<std::string> expected, ToolActivity kind) {
    s.pending = PendingToolOperation{listed, std::move(expected), monotonic_->now(), kind};
  };

  switch (action) {
    case ToolAction::Stop:
      // A second stop neither repeats the close request nor restarts its 8 seconds.
      if (s.pending && s.pending->kind == ToolActivity::Stopping) return;
      stop();
      return;

    case ToolAction::Cancel:
      // What Steam was already asked to do is not undone; a close cannot
      // be taken back.
      s.issue.reset();
      // Cancelling a reinstall drops its second half too: when Steam has removed the tool, no
      // install follows.
      if (s.pending && s.pending->kind != ToolActivity::Stopping) s.pending.reset();
      return;

    case ToolAction::Start:
      // Ignored without an issue; the answer shows the operation still under way.
      if (s.pending) return;
      s.issue.reset();
      // Steam starts the tool by its app id and needs no path here, while a direct start cannot do
      // without one.
      if (steam_) {
        if (!observed.steam_ready) {
          s.issue = kIssueSteamMissing;
          return;
        }
        if (!installed) {
          s.issue = kIssueToolNotInstalled;
          return;
        }
      } else if (!installed || !observed.executable) {
        s.issue = kIssueToolNotInstalled;
        return;
      }
      if (!launcher_->launch_tool(SteamLaunchKind::Run, observed.executable.value_or(std::string()))) {
        // Whatever the launcher said, including a program file that turned
        // out not to be one.
        s.issue = kIssueHandoffFailed;
        return;
      }
      // A tool that already ran was launched once more; nothing to wait for.
      if (!before.running) begin(observed.executable, ToolActivity::Starting);
      return;

    case ToolAction::Install:
      if (s.pending) return;
      s.issue.reset();
      if (!observed.steam_ready) {
        s.issue = kIssueSteamMissing;
        return;
      }
      // Nothing to do, so no activity begins. A tool that is "incomplete" goes on and is handed to
      // Steam.
      if (installed) return;
      if (!launcher_->launch_tool(SteamLaunchKind::Install, {})) {
        s.issue = kIssueHandoffFailed;
        return;
      }
      begin(observed.executable, ToolActivity::InstallRequested);
      return;

    case ToolAction::Reinstall:
      if (s.pending) return;
      s.issue.reset();
      if (!observed.steam_ready) {
        s.issue = kIssueSteamMissing;
        return;
      }
      if (before.running) {
        s.issue = kIssueCloseFirst;
        return;
      }
      // An installed tool is removed first and `evaluate` asks for the install later. One that is
      // not installed skips that phase and becomes a plain install request.
      if (!launcher_->launch_tool(installed ? SteamLaunchKind::Uninstall : SteamLaunchKind::Install, {})) {
        s.issue = kIssueHandoffFailed;
        return;
      }
      begin(std::nullopt, installed ? ToolActivity::ReinstallRequested : ToolActivity::InstallRequested);
      return;
  }
}

// `false` makes the session refuse "install" and "reinstall" and require an executable path for a
// start.
InstallerToolService::InstallerToolService(std::shared_ptr<const ToolLauncher> launcher,
                                           std::shared_ptr<const orchestrator::Clock> clock, std::string tool_id,
                                           std::shared_ptr<const orchestrator::MonotonicClock> monotonic)
    : session_(std::move(launcher), std::move(clock), std::move(monotonic), std::move(tool_id), false) {}

// `true` admits all five actions and makes install, start and reinstall depend on `steam_ready`.
ExternalToolService::ExternalToolService(std::shared_ptr<const ToolLauncher> launcher,
                                         std::shared_ptr<const orchestrator::Clock> clock, std::string tool_id,
                                         std::shared_ptr<const orchestrator::MonotonicClock> monotonic)
    : session_(std::move(launcher), std::move(clock), std::move(monotonic), std::move(tool_id), true) {}

Result<orchestrator::InstallerToolSnapshot, std::string> handle_installer_tool_command(InstallerToolService& service,
                                                                                      ToolAction action,
                                                                                      std::string_view command_id) {
  KIV_TRY(const auto evaluated, service.session().command(action, command_id));
  return installer_snapshot(service.session(), evaluated);
}

Result<orchestrator::InstallerToolSnapshot, std::string> snapshot_installer_tool_session(InstallerToolService& service) {
  // Calling this regularly lets a pending operation end when no command arrives.
  KIV_TRY(const auto evaluated, service.session().observe());
  return installer_snapshot(service.session(), evaluated);
}

Result<orchestrator::ToolSnapshot, std::string> handle_external_tool_command(ExternalToolService& service,
                                                                           ToolAction action,
                                                                           std::string_view command_id) {
  KIV_TRY(const auto evaluated, service.session().command(action, command_id));
  return external_snapshot(service.session(), evaluated);
}

Result<orchestrator::ToolSnapshot, std::string> snapshot_external_tool_session(ExternalToolService& service) {
  KIV_TRY(const auto evaluated, service.session().observe());
  return external_snapshot(service.session(), evaluated);
}

}  // namespace kiv::project_manager
