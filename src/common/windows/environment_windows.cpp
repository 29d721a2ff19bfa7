// The process's environment on Windows: read wide and converted to UTF-8,
// never through the narrow code page.
#include "common/environment.hpp"

#include <windows.h>

#include "common/windows/os_path.hpp"

namespace kiv::common {

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wide_name = windows::wide_from_utf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return windows::utf8_from_wide(value);
    }
    value.assign(length, L'\0');
  }
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // Entries such as "=C:=C:\work" keep the current folder of each drive;
    // they are not variables.
    if (text.front() != L'=') entries.push_back(windows::utf8_from_wide(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace kiv::common
