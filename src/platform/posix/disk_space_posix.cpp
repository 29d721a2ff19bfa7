#include "platform/disk_space.hpp"

namespace kiv::platform {

Result<DiskSpace, std::error_code> disk_space(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  if (error) return Err(error);
  return DiskSpace{static_cast<std::uint64_t>(space.available), static_cast<std::uint64_t>(space.capacity)};
}

}  // namespace kiv::platform
