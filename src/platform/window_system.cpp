#include "platform/window_system.hpp"

namespace kiv::platform {

// ---------------------------------------------------------------- fake

Result<std::vector<TopLevelWindow>, std::error_code> FakeWindowSystem::enumerate_top_level_windows() const {
  std::lock_guard lock(mutex_);
  if (enumeration_error_) return Err(*enumeration_error_);
  return windows_;
}

std::optional<std::uint32_t> FakeWindowSystem::foreground_process_id() const {
  std::lock_guard lock(mutex_);
  return foreground_;
}

Result<void, std::error_code> FakeWindowSystem::post_close(std::uint64_t handle) const {
  CloseHook hook;
  {
    std::lock_guard lock(mutex_);
    closed_.push_back(handle);
    hook = hook_;
  }
  if (hook) return hook(handle);
  return ok;
}

void FakeWindowSystem::ensure_dpi_awareness() const {
  std::lock_guard lock(mutex_);
  ++dpi_calls_;
}

void FakeWindowSystem::set_windows(std::vector<TopLevelWindow> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void FakeWindowSystem::set_foreground(std::optional<std::uint32_t> pid) {
  std::lock_guard lock(mutex_);
  foreground_ = pid;
}

void FakeWindowSystem::fail_enumeration(std::optional<std::error_code> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = error;
}

void FakeWindowSystem::on_close(CloseHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<std::uint64_t> FakeWindowSystem::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

int FakeWindowSystem::dpi_calls() const {
  std::lock_guard lock(mutex_);
  return dpi_calls_;
}

}  // namespace kiv::platform
