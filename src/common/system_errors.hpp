// Reading an error number that a library passes on from the system.
#pragma once

namespace kiv::common {

// Whether `native_error`, an error number as the system reports it (errno
// on POSIX, GetLastError on Windows), says the disk is full (on POSIX also
// the user's disk quota).
bool is_disk_full_error(int native_error) noexcept;

}  // namespace kiv::common
