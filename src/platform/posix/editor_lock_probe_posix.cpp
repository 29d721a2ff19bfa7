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

std::shared_ptr<const EditorLockProbe> system_editor_lock_probe() {
  return std::make_shared<const PosixEditorLockProbe>();
}

}  // namespace kiv::platform
