#include <windows.h>

#include "common/windows/os_path.hpp"
#include "platform/disk_space.hpp"

namespace kiv::platform {

Result<DiskSpace, std::error_code> disk_space(const std::filesystem::path& folder) {
  // A share's path must end in a backslash ("\\server\share\"); any folder
  // may.
  std::wstring path = common::windows::os_path(folder);
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path.push_back(L'\\');
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr)) {
    return Err(common::windows::last_error());
  }
  return DiskSpace{available.QuadPart, total.QuadPart};
}

}  // namespace kiv::platform
