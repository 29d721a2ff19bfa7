#include <windows.h>

#include "common/unicode.hpp"
#include "common/windows/os_path.hpp"
#include "common/winpath.hpp"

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

Result<std::filesystem::path, std::error_code> plain_final_path_of_handle(void* handle) {
  auto resolved = final_path_of_handle(handle);
  if (!resolved) return resolved;
  // The plain form, decided on the UTF-8 text (its prefix and the names it
  // looks at are ASCII) and cut from the wide text, which keeps an unpaired
  // surrogate as the system has it.
  const std::wstring& wide = resolved->native();
  const std::string text = utf8_from_wide(wide);
  const std::string plain = winpath::plain_final_path(text);
  if (plain.size() == text.size()) return resolved;
  const std::wstring_view unc_prefix = L"\\\\?\\UNC\\";
  if (std::wstring_view(wide).starts_with(unc_prefix)) {
    return std::filesystem::path(L"\\\\" + wide.substr(unc_prefix.size()));
  }
  return std::filesystem::path(wide.substr(4));
}

}  // namespace kiv::common::windows
