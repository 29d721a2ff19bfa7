// Small helpers that the Windows forms of the process, window and lock
// facilities share: Windows errors as error codes and an owned kernel handle.
// UTF-8 text for the wide calls and back is the file layer's
// (common/windows/os_path.hpp: wide_from_utf8, utf8_from_wide).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/result.hpp"
#include "common/windows/os_path.hpp"

namespace kiv::platform::win32 {

inline std::error_code error_of(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }

// The error of the last failed Windows call.
inline std::error_code last_error() { return error_of(::GetLastError()); }

// Owns one kernel handle (null or INVALID_HANDLE_VALUE: none) and closes it.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) noexcept : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != nullptr; }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) noexcept {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Opens the program file `path` again for reading without write or delete
// sharing and checks that it is the file `verified` is open on: while the
// returned handle lives nobody can change, replace or delete the file, so a
// process started from `path` meanwhile runs exactly the verified file.
// Fails with the open's error (32 when someone has it open for writing), or
// with 1006 (the file is no longer valid) when `path` now names another file.
inline Result<Handle, std::error_code> hold_verified_program(const std::wstring& path, HANDLE verified) {
  Handle held(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held.valid()) return Err(last_error());
  BY_HANDLE_FILE_INFORMATION expected{};
  BY_HANDLE_FILE_INFORMATION found{};
  if (!::GetFileInformationByHandle(verified, &expected) || !::GetFileInformationByHandle(held.get(), &found)) {
    return Err(last_error());
  }
  if (expected.dwVolumeSerialNumber != found.dwVolumeSerialNumber || expected.nFileIndexHigh != found.nFileIndexHigh ||
      expected.nFileIndexLow != found.nFileIndexLow) {
    return Err(error_of(ERROR_FILE_INVALID));
  }
  return held;
}

}  // namespace kiv::platform::win32
