// The Editor's project lock on Windows: the Editor opens its lock file
// without sharing, so an open with share mode 0 fails while it runs.
#include <windows.h>

#include "common/file_io.hpp"
#include "common/windows/os_path.hpp"
#include "platform/editor_lock_probe.hpp"

namespace kiv::platform {
namespace detail_editor_lock_probe_windows {

class SharingEditorLockProbe final : public EditorLockProbe {
 public:
  bool is_lock_file_held(const std::filesystem::path& lock_file) const override {
    auto info = common::link_info(lock_file);
    if (!info) return false;
    if (info->kind == common::FileKind::SymbolicLink) return true;
    HANDLE handle = ::CreateFileW(common::windows::os_path(lock_file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_FILE_NOT_FOUND;
    ::CloseHandle(handle);
    return false;
  }
};

}  // namespace detail_editor_lock_probe_windows

std::shared_ptr<const EditorLockProbe> system_editor_lock_probe() {
  return std::make_shared<const detail_editor_lock_probe_windows::SharingEditorLockProbe>();
}

}  // namespace kiv::platform
