#include <windows.h>

#include <string>

#include "common/windows/os_path.hpp"
#include "common/winpath.hpp"
#include "platform/final_path.hpp"

namespace kiv::platform {

Result<std::filesystem::path, std::error_code> resolve_final_path(const std::filesystem::path& path) {
  // No access rights: only the name is asked for, so any object opens,
  // folders too (backup semantics), whoever else holds it open.
  HANDLE handle = ::CreateFileW(common::windows::os_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err(common::windows::last_error());
  auto resolved = common::windows::final_path_of_handle(handle);
  ::CloseHandle(handle);
  if (!resolved) return resolved;
  // The plain form, decided on the UTF-8 text (its prefix and the names it
  // looks at are ASCII) and cut from the wide text, which keeps an unpaired
  // surrogate as the system has it.
  const std::wstring& wide = resolved->native();
  const std::string text = common::windows::utf8_from_wide(wide);
  const std::string plain = winpath::plain_final_path(text);
  if (plain.size() == text.size()) return resolved;
  const std::wstring_view unc_prefix = L"\\\\?\\UNC\\";
  if (std::wstring_view(wide).starts_with(unc_prefix)) {
    return std::filesystem::path(L"\\\\" + wide.substr(unc_prefix.size()));
  }
  return std::filesystem::path(wide.substr(4));
}

}  // namespace kiv::platform
