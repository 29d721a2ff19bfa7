/*
 * Finds the game's main window by joining two listings, process ids and top-level windows, on the
 * process id. `observe_game_window` drives the sequence through the `GameWindowSource` interface,
 * so the choice and the resulting state do not depend on the real desktop. The listings are taken
 * one after the other, not as one snapshot: a process that starts in between is missed until the
 * next observation.
 */
#include "project-manager/game_window/game_window.hpp"

#include <algorithm>

#include "common/unicode.hpp"
#include "project-manager/processes/process_listing.hpp"

namespace kiv::project_manager {

namespace {

constexpr std::string_view kGameProcessName = "vrchat.exe";

bool is_game_pid(std::span<const std::uint32_t> pids, std::uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Widening before multiplying matters: 65,536 by 65,536 is 4,294,967,296, which no longer fits in
// 32 bits.
std::int64_t area(const TopLevelWindow& window) {
  return static_cast<std::int64_t>(window.width) * static_cast<std::int64_t>(window.height);
}

}  // namespace

// Shares ownership of both systems. Neither pointer is tested before use, so both must be
// non-null.
SystemGameWindowSource::SystemGameWindowSource(std::shared_ptr<const platform::ProcessTable> processes,
                                               std::shared_ptr<const platform::WindowSystem> windows)
    : processes_(std::move(processes)), windows_(std::move(windows)) {}

// No match is an empty list, not an error; the observation turns it into "absent".
Result<std::vector<std::uint32_t>, std::string> SystemGameWindowSource::list_game_process_ids() const {
  auto entries = list_process_names(*processes_);
  if (!entries) return Err(entries.error().message());
  std::vector<std::uint32_t> pids;
  for (const ProcessEntry& entry : *entries) {
    if (common::equals_ignore_ascii_case(entry.name, kGameProcessName)) pids.push_back(entry.pid);
  }
  return pids;
}

Result<std::vector<TopLevelWindow>, std::string> SystemGameWindowSource::enumerate_top_level_windows() const {
  // Has to come before the enumeration: Windows can give a process that is not DPI aware scaled
  // coordinates, and an overlay placed by them would be off.
  windows_->ensure_dpi_awareness();
  auto windows = windows_->enumerate_top_level_windows();
  if (!windows) return Err(windows.error().message());
  return std::move(windows).value();
}

std::optional<std::uint32_t> SystemGameWindowSource::foreground_process_id() const {
  auto pid = windows_->foreground_process_id();
  // Process id 0 is treated as no owner, so it cannot be compared with the game's ids.
  if (pid && *pid == 0) return std::nullopt;
  return pid;
}

std::shared_ptr<const GameWindowSource> system_game_window_source() {
  // Built on the first call and shared by later ones; C++ makes this initialisation happen once
  // even with concurrent callers.
  static const std::shared_ptr<const GameWindowSource> source = std::make_shared<SystemGameWindowSource>(
      platform::system_process_table(), platform::system_window_system());
  return source;
}

std::optional<TopLevelWindow> pick_largest_visible_game_window(std::span<const TopLevelWindow> windows,
                                                               std::span<const std::uint32_t> game_pids) {
  std::optional<TopLevelWindow> best;
  for (const TopLevelWindow& window : windows) {
    if (!is_game_pid(game_pids, window.pid) || !window.visible || window.tool_window) continue;
    if (window.width <= 0 || window.height <= 0) continue;
    // 1920 by 1080 (2,073,600) beats 1280 by 720 (921,600) whichever comes first. The handle rule
    // for equal areas keeps the choice independent of enumeration order.
    if (!best || area(window) > area(*best) || (area(window) == area(*best) && window.handle < best->handle)) {
      best = window;
    }
  }
  return best;
}

Result<orchestrator::GameWindowObservationV01, std::string> observe_game_window(const GameWindowSource& source,
                                                                               const orchestrator::Clock& clock) {
  orchestrator::GameWindowObservationV01 observation;
  KIV_TRY(const std::vector<std::uint32_t> pids, source.list_game_process_ids());
  // Without a game process the windows are not enumerated, so a failing enumeration cannot spoil
  // an "absent" answer.
  if (pids.empty()) {
    observation.state = orchestrator::GameWindowState::Absent;
  } else {
    KIV_TRY(const std::vector<TopLevelWindow> windows, source.enumerate_top_level_windows());
    const auto chosen = pick_largest_visible_game_window(windows, pids);
    if (!chosen) {
      observation.state = orchestrator::GameWindowState::Waiting;
    } else {
      const auto foreground = source.foreground_process_id();
      observation.state = orchestrator::GameWindowState::Ready;
      // The first member joins process id and handle in decimal: process 4242 with handle 131074
      // gives "4242:131074".
      observation.window = orchestrator::GameWindowFacts{
          std::to_string(chosen->pid) + ":" + std::to_string(chosen->handle),
          {chosen->x, chosen->y, chosen->width, chosen->height},
          chosen->minimized,
          foreground.has_value() && is_game_pid(pids, *foreground)};
    }
  }
  // Stamped after the reads, in each of the three states; a failed listing returns earlier and
  // carries no time.
  observation.captured_at = clock.format_now_rfc3339_millis();
  return observation;
}

}  // namespace kiv::project_manager
