// Whether a Unity Editor holds a project: the Editor keeps its lock file
// ("Temp/UnityLockfile") open and locked while the project is open.
//
// On Windows the Editor opens the file without sharing, so an open with share
// mode 0 fails while it runs. The POSIX form asks the same question with an
// exclusive, non-blocking `flock`: a lock that would block, or a file that
// cannot be opened at all, means held. A file that does not exist (or whose
// metadata cannot be read) is free, and so is a stale file left by an Editor
// that crashed. The last component is never followed when it is a link.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

namespace kiv::platform {

class EditorLockProbe {
 public:
  virtual ~EditorLockProbe() = default;
  // True when another process holds `lock_file`. Never fails.
  virtual bool is_lock_file_held(const std::filesystem::path& lock_file) const = 0;
};

class PosixEditorLockProbe final : public EditorLockProbe {
 public:
  bool is_lock_file_held(const std::filesystem::path& lock_file) const override;
};

// This system's probe (the POSIX one above; on Windows the share-mode open).
std::shared_ptr<const EditorLockProbe> system_editor_lock_probe();

// A probe for tests: the paths marked held answer true, every other false.
class FakeEditorLockProbe final : public EditorLockProbe {
 public:
  void set_held(const std::filesystem::path& lock_file, bool held);
  bool is_lock_file_held(const std::filesystem::path& lock_file) const override;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> held_;
};

}  // namespace kiv::platform
