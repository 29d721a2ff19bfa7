#include <windows.h>

#include "common/windows/os_path.hpp"
#include "platform/final_path.hpp"

namespace kiv::platform {

Result<std::filesystem::path, std::error_code> resolve_final_path(const std::filesystem::path& path) {
  // No access rights: only the name is asked for, so any object opens,
  // folders too (backup semantics), whoever else holds it open.
  HANDLE handle = ::CreateFileW(common::windows::os_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err(common::windows::last_error());
  auto resolved = common::windows::plain_final_path_of_handle(handle);
  ::CloseHandle(handle);
  return resolved;
}

}  // namespace kiv::platform
