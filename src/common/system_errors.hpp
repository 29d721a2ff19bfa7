// Reading an error number that a library passes on from the system.
#pragma once

namespace kiv::common {

// Whether `native_error`, an error number as the system reports it (errno
// on POSIX, GetLastError on Windows), says the disk or the user's quota is
// full.
bool is_disk_full_error(int native_error) noexcept;

}  // namespace kiv::common
