// Exclusive byte-range locks on an open file: LockFileEx / UnlockFileEx on
// Windows, Linux OFD locks as their substitute.
//
// The lock belongs to the open file (description): a second handle opened on
// the same file, in this process or another, is refused, closing the handle
// releases the lock, and the process's end releases it too. The locked range may lie beyond the end of the file, so the file's
// content stays readable by others. Locking never waits.
#pragma once

#include <cstdint>
#include <system_error>

#include "common/file_io.hpp"
#include "common/result.hpp"

namespace kiv::platform {

enum class RangeLockOutcome : std::uint8_t {
  Locked,  // this handle now holds the range
  Held,    // another open file description holds an overlapping lock
};

// Tries to lock [offset, offset + length) of `file` exclusively. An error is
// any failure other than a conflicting lock. A range that reaches past the
// largest offset (a length of UINT64_MAX) covers the rest of the file however
// far it grows.
Result<RangeLockOutcome, std::error_code> try_lock_file_range(common::NativeFileHandle file, std::uint64_t offset,
                                                              std::uint64_t length);

// Gives up the lock of [offset, offset + length) held through `file`.
Result<void, std::error_code> unlock_file_range(common::NativeFileHandle file, std::uint64_t offset,
                                                std::uint64_t length);

}  // namespace kiv::platform
