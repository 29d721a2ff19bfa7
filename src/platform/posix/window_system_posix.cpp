#include "platform/window_system.hpp"

#include <signal.h>

#include <cerrno>
#include <limits>

#include "platform/procfs.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::platform {

ProcfsWindowSystem::ProcfsWindowSystem(std::filesystem::path proc_root) : root_(std::move(proc_root)) {}

Result<std::vector<TopLevelWindow>, std::error_code> ProcfsWindowSystem::enumerate_top_level_windows() const {
  std::vector<TopLevelWindow> windows;
  const int failure = for_each_process_folder(root_, [&](std::uint32_t pid, const char*, int) {
    TopLevelWindow window;
    window.handle = pid;
    window.pid = pid;
    window.visible = true;
    windows.push_back(window);
  });
  if (failure != 0) return Err(std::error_code(failure, std::system_category()));
  return windows;
}

Result<void, std::error_code> ProcfsWindowSystem::post_close(std::uint64_t handle) const {
  if (handle == 0 || handle > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return Err(std::make_error_code(std::errc::invalid_argument));
  }
  if (::kill(static_cast<pid_t>(handle), SIGTERM) != 0) return Err(last_os_error());
  return ok;
}

std::shared_ptr<const WindowSystem> system_window_system() {
  static const std::shared_ptr<const WindowSystem> windows = std::make_shared<ProcfsWindowSystem>();
  return windows;
}

}  // namespace kiv::platform
