// Exclusive byte-range locks on an open file, the substitute for the Windows
// LockFileEx / UnlockFileEx pair.
//
// The lock belongs to the open file description (Linux OFD locks): a second
// descriptor opened on the same file, in this process or another, is refused,
// closing the descriptor releases the lock, and the process's end releases it
// too. The locked range may lie beyond the end of the file, so the file's
// content stays readable by others. Locking never waits.
#pragma once

#include <cstdint>
#include <system_error>

#include "common/result.hpp"

namespace kiv::platform {

enum class RangeLockOutcome : std::uint8_t {
  Locked,  // this descriptor now holds the range
  Held,    // another open file description holds an overlapping lock
};

// Tries to lock [offset, offset + length) of `fd` exclusively. An error is
// any failure other than a conflicting lock.
Result<RangeLockOutcome, std::error_code> try_lock_file_range(int fd, std::uint64_t offset,
                                                              std::uint64_t length);

// Gives up the lock of [offset, offset + length) held through `fd`.
Result<void, std::error_code> unlock_file_range(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace kiv::platform
