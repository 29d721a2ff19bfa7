#include <windows.h>

#include "common/unicode.hpp"
#include "common/windows/os_path.hpp"

namespace kiv::common::windows {

std::wstring wide_from_utf8(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string utf8_from_wide(std::wstring_view text) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

Result<std::filesystem::path, std::error_code> final_path_of_handle(void* handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (length == 0) return Err(last_error());
    // A buffer too small gets the length it needs, terminator included.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    buffer.assign(length, L'\0');
  }
}

}  // namespace kiv::common::windows
