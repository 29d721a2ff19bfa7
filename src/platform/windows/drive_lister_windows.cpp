#include <windows.h>

#include "platform/drive_lister.hpp"

namespace kiv::platform {
namespace detail_drive_lister_windows {

class LogicalDriveLister final : public DriveLister {
 public:
  Result<std::vector<std::string>, std::error_code> list_logical_drives() override {
    const DWORD mask = ::GetLogicalDrives();
    if (mask == 0) return Err(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    return drive_roots_from_mask(mask);
  }
};

}  // namespace detail_drive_lister_windows

std::unique_ptr<DriveLister> system_drive_lister() {
  return std::make_unique<detail_drive_lister_windows::LogicalDriveLister>();
}

}  // namespace kiv::platform
