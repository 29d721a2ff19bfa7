// Where the game's main window is, so that the front end can place its
// overlay over it: the game's processes, the desktop's top-level windows and
// the choice of the main window among them. Nothing is kept between calls;
// every observation looks afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/session_snapshots.hpp"
#include "orchestrator/time/clock.hpp"
#include "platform/process_table.hpp"
#include "platform/window_system.hpp"

namespace kiv::project_manager {

using platform::TopLevelWindow;

// What an observation reads. Implementations keep no state of their own.
class GameWindowSource {
 public:
  virtual ~GameWindowSource() = default;
  // The ids of the game's processes, or the failure's text.
  virtual Result<std::vector<std::uint32_t>, std::string> list_game_process_ids() const = 0;
  // Every top-level window, or the failure's text.
  virtual Result<std::vector<TopLevelWindow>, std::string> enumerate_top_level_windows() const = 0;
  // The owner of the foreground window, if any.
  virtual std::optional<std::uint32_t> foreground_process_id() const = 0;
};

// The machine's source: the game's processes are those named "vrchat.exe"
// (ASCII letter case ignored), in snapshot order; windows are enumerated
// after the process has been made DPI aware once.
class SystemGameWindowSource final : public GameWindowSource {
 public:
  SystemGameWindowSource(std::shared_ptr<const platform::ProcessTable> processes,
                         std::shared_ptr<const platform::WindowSystem> windows);
  Result<std::vector<std::uint32_t>, std::string> list_game_process_ids() const override;
  Result<std::vector<TopLevelWindow>, std::string> enumerate_top_level_windows() const override;
  std::optional<std::uint32_t> foreground_process_id() const override;

 private:
  std::shared_ptr<const platform::ProcessTable> processes_;
  std::shared_ptr<const platform::WindowSystem> windows_;
};

// The source over this machine's process table and window system.
std::shared_ptr<const GameWindowSource> system_game_window_source();

// The game's main window: among the windows of a game process that are
// visible, not tool windows and of positive width and height (a minimised
// window stays a candidate), the one of largest area; between equal areas
// the one with the smaller handle value. None without a candidate.
std::optional<TopLevelWindow> pick_largest_visible_game_window(std::span<const TopLevelWindow> windows,
                                                               std::span<const std::uint32_t> game_pids);

// Observes the game window: "absent" without a game process, "waiting"
// without a candidate window, else "ready" with the chosen window's facts;
// the game is in the foreground when the foreground window belongs to any of
// its processes. Fails with the text of a failed listing or enumeration.
Result<orchestrator::GameWindowObservationV01, std::string> observe_game_window(const GameWindowSource& source,
                                                                               const orchestrator::Clock& clock);

}  // namespace kiv::project_manager
