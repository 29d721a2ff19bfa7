// The desktop's top-level windows, as the play sessions and the game-window
// observation need them: their rectangles, owners and states, the owner of
// the foreground window, and a polite request to close one window.
//
// POSIX has no desktop of its own that this process could ask, so its
// implementation stands in one pseudo-window per process: the window's
// handle is the process id, it is visible, neither minimised nor a tool
// window, and has no size (so the game window is never "ready"); there is no
// foreground window; closing the window sends SIGTERM to the process; and the
// DPI setting does nothing.
//
// The Windows form asks the desktop: EnumWindows with GetWindowRect, the
// tool-window style bit, IsWindowVisible and IsIconic; GetForegroundWindow;
// WM_CLOSE posted with PostMessageW; SetProcessDpiAwarenessContext (per
// monitor, version 2) once, before the first enumeration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "common/result.hpp"

namespace kiv::platform {

// One top-level window: its rectangle in physical pixels (width and height
// are right minus left and bottom minus top), its handle's value, its
// owner's process id and its state.
struct TopLevelWindow {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;
  bool visible = false;
  bool minimized = false;
  bool tool_window = false;

  bool operator==(const TopLevelWindow&) const = default;
};

// Thread-safe.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Every top-level window whose rectangle and owner can be read.
  virtual Result<std::vector<TopLevelWindow>, std::error_code> enumerate_top_level_windows() const = 0;
  // The process that owns the foreground window, if there is one.
  virtual std::optional<std::uint32_t> foreground_process_id() const = 0;
  // Posts a close message to the window and returns without waiting.
  virtual Result<void, std::error_code> post_close(std::uint64_t handle) const = 0;
  // Makes the whole process per-monitor DPI aware, so that rectangles are
  // physical pixels. Only the first call has an effect.
  virtual void ensure_dpi_awareness() const = 0;
};

// The POSIX stand-in described above, over the processes listed in the proc
// file system at `proc_root`.
class ProcfsWindowSystem final : public WindowSystem {
 public:
  explicit ProcfsWindowSystem(std::filesystem::path proc_root = "/proc");
  Result<std::vector<TopLevelWindow>, std::error_code> enumerate_top_level_windows() const override;
  std::optional<std::uint32_t> foreground_process_id() const override { return std::nullopt; }
  Result<void, std::error_code> post_close(std::uint64_t handle) const override;
  void ensure_dpi_awareness() const override {}

 private:
  std::filesystem::path root_;
};

// The window services of this machine.
std::shared_ptr<const WindowSystem> system_window_system();

// Test double: scripted windows and foreground; close requests are recorded
// and answered by a hook (success when none is set).
class FakeWindowSystem final : public WindowSystem {
 public:
  using CloseHook = std::function<Result<void, std::error_code>(std::uint64_t handle)>;

  Result<std::vector<TopLevelWindow>, std::error_code> enumerate_top_level_windows() const override;
  std::optional<std::uint32_t> foreground_process_id() const override;
  Result<void, std::error_code> post_close(std::uint64_t handle) const override;
  void ensure_dpi_awareness() const override;

  void set_windows(std::vector<TopLevelWindow> windows);
  void set_foreground(std::optional<std::uint32_t> pid);
  // Makes enumerations fail with `error` (none: succeed again).
  void fail_enumeration(std::optional<std::error_code> error);
  // Called for every close request, outside the fake's lock.
  void on_close(CloseHook hook);
  // The handles asked to close, in order.
  std::vector<std::uint64_t> closed() const;
  int dpi_calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TopLevelWindow> windows_;
  std::optional<std::uint32_t> foreground_;
  std::optional<std::error_code> enumeration_error_;
  CloseHook hook_;
  mutable std::vector<std::uint64_t> closed_;
  mutable int dpi_calls_ = 0;
};

}  // namespace kiv::platform
