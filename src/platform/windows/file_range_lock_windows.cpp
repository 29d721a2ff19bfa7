// Byte-range locks on Windows: LockFileEx and UnlockFileEx.
#include "platform/file_range_lock.hpp"

#include <windows.h>

namespace kiv::platform {
namespace detail_file_range_lock_windows {

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace detail_file_range_lock_windows

Result<RangeLockOutcome, std::error_code> try_lock_file_range(common::NativeFileHandle file, std::uint64_t offset,
                                                              std::uint64_t length) {
  OVERLAPPED at = detail_file_range_lock_windows::at_offset(offset);
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   static_cast<DWORD>(length & 0xffffffffu), static_cast<DWORD>(length >> 32), &at)) {
    return RangeLockOutcome::Locked;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION) return RangeLockOutcome::Held;
  return Err(std::error_code(static_cast<int>(error), std::system_category()));
}

Result<void, std::error_code> unlock_file_range(common::NativeFileHandle file, std::uint64_t offset,
                                                std::uint64_t length) {
  OVERLAPPED at = detail_file_range_lock_windows::at_offset(offset);
  if (!::UnlockFileEx(file, 0, static_cast<DWORD>(length & 0xffffffffu), static_cast<DWORD>(length >> 32), &at)) {
    return Err(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  }
  return ok;
}

}  // namespace kiv::platform
