#include "platform/editor_lock_probe.hpp"

namespace kiv::platform {

void FakeEditorLockProbe::set_held(const std::filesystem::path& lock_file, bool held) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held) {
    held_.insert(lock_file);
  } else {
    held_.erase(lock_file);
  }
}

bool FakeEditorLockProbe::is_lock_file_held(const std::filesystem::path& lock_file) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.count(lock_file) != 0;
}

}  // namespace kiv::platform
