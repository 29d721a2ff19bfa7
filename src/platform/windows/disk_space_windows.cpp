#include <windows.h>

#include "common/windows/os_path.hpp"
#include "platform/disk_space.hpp"

namespace kiv::platform {

Result<DiskSpace, std::error_code> disk_space(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(common::windows::os_path(folder).c_str(), &available, &total, nullptr)) {
    return Err(common::windows::last_error());
  }
  return DiskSpace{available.QuadPart, total.QuadPart};
}

}  // namespace kiv::platform
