// The desktop's windows on Windows: not enumerated yet, so enumeration and
// close requests fail and no window is in the foreground.
#include "platform/window_system.hpp"

namespace kiv::platform {
namespace detail_window_system_windows {

class UnreadWindowSystem final : public WindowSystem {
 public:
  Result<std::vector<TopLevelWindow>, std::error_code> enumerate_top_level_windows() const override {
    return Err(std::make_error_code(std::errc::function_not_supported));
  }
  std::optional<std::uint32_t> foreground_process_id() const override { return std::nullopt; }
  Result<void, std::error_code> post_close(std::uint64_t) const override {
    return Err(std::make_error_code(std::errc::function_not_supported));
  }
  void ensure_dpi_awareness() const override {}
};

}  // namespace detail_window_system_windows

std::shared_ptr<const WindowSystem> system_window_system() {
  static const std::shared_ptr<const WindowSystem> windows =
      std::make_shared<detail_window_system_windows::UnreadWindowSystem>();
  return windows;
}

}  // namespace kiv::platform
