// The desktop's top-level windows on Windows: EnumWindows with each window's
// rectangle, owner and state, the foreground window's owner, and WM_CLOSE
// posted to a window.
#include "platform/window_system.hpp"

#include <windows.h>

#include <mutex>

#include "platform/windows/win32_support.hpp"

namespace kiv::platform {
namespace detail_window_system_windows {

// The extended-style bit of a tool window (WS_EX_TOOLWINDOW).
constexpr LONG_PTR kToolWindowStyle = 0x80;

// The EnumWindows callback: appends every window whose rectangle can be read
// and whose owner is known, and always goes on.
BOOL CALLBACK collect_top_level_window(HWND window, LPARAM context) {
  auto& windows = *reinterpret_cast<std::vector<TopLevelWindow>*>(context);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  RECT rect{};
  if (pid == 0 || !::GetWindowRect(window, &rect)) return TRUE;
  TopLevelWindow found;
  found.x = rect.left;
  found.y = rect.top;
  found.width = rect.right - rect.left;
  found.height = rect.bottom - rect.top;
  found.handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
  found.pid = pid;
  found.visible = ::IsWindowVisible(window) != FALSE;
  found.minimized = ::IsIconic(window) != FALSE;
  found.tool_window = (::GetWindowLongPtrW(window, GWL_EXSTYLE) & kToolWindowStyle) != 0;
  windows.push_back(found);
  return TRUE;
}

class DesktopWindowSystem final : public WindowSystem {
 public:
  Result<std::vector<TopLevelWindow>, std::error_code> enumerate_top_level_windows() const override {
    ensure_dpi_awareness();
    std::vector<TopLevelWindow> windows;
    ::SetLastError(0);
    if (!::EnumWindows(collect_top_level_window, reinterpret_cast<LPARAM>(&windows))) {
      // A failure that leaves no error keeps what was collected.
      if (const DWORD error = ::GetLastError(); error != 0) return Err(win32::error_of(error));
    }
    return windows;
  }

  std::optional<std::uint32_t> foreground_process_id() const override {
    HWND window = ::GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return std::nullopt;
    return pid;
  }

  Result<void, std::error_code> post_close(std::uint64_t handle) const override {
    HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    if (!::PostMessageW(window, WM_CLOSE, 0, 0)) return Err(win32::last_error());
    return ok;
  }

  // Rectangles in physical pixels for the rest of the process's life; the
  // call's result is not checked (a process made aware before keeps that).
  void ensure_dpi_awareness() const override {
    static std::once_flag once;
    std::call_once(once, [] { ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2); });
  }
};

}  // namespace detail_window_system_windows

std::shared_ptr<const WindowSystem> system_window_system() {
  static const std::shared_ptr<const WindowSystem> windows =
      std::make_shared<detail_window_system_windows::DesktopWindowSystem>();
  return windows;
}

}  // namespace kiv::platform
