// The space of the volume that holds a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/result.hpp"

namespace kiv::platform {

struct DiskSpace {
  // Bytes the calling user may still fill (quotas applied).
  std::uint64_t free_bytes = 0;
  // Bytes of the volume available to the calling user.
  std::uint64_t total_bytes = 0;
};

// The space of the volume holding `folder`, or the system's error. The
// folder itself must exist: Windows asks GetDiskFreeSpaceExW with the
// folder's own path (the caller's two figures), POSIX statvfs.
Result<DiskSpace, std::error_code> disk_space(const std::filesystem::path& folder);

}  // namespace kiv::platform
