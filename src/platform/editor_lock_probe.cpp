#include "platform/editor_lock_probe.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::platform {

bool PosixEditorLockProbe::is_lock_file_held(const std::filesystem::path& lock_file) const {
  struct stat st {};
  if (::lstat(lock_file.c_str(), &st) != 0) return false;
  int fd = ::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  bool held = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    held = (errno == EWOULDBLOCK);
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return held;
}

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
