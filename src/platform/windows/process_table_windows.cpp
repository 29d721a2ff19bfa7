// The process table on Windows: the tool-help process snapshot, and the
// identity of one process read through a handle with limited query rights.
#include "platform/process_table.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include <cwchar>

#include "common/windows/os_path.hpp"
#include "platform/windows/win32_support.hpp"

namespace kiv::platform {
namespace detail_process_table_windows {

// The longest image path read, in UTF-16 units.
constexpr DWORD kMaxImagePathUnits = 32768;

// Error 87 (invalid parameter) is a process that has ended; 5 (access
// denied) one this process may not query.
ProcessError process_error(DWORD code) {
  ProcessErrorKind kind = ProcessErrorKind::Other;
  if (code == ERROR_INVALID_PARAMETER) kind = ProcessErrorKind::Gone;
  if (code == ERROR_ACCESS_DENIED) kind = ProcessErrorKind::AccessDenied;
  return ProcessError{kind, win32::error_of(code)};
}

ProcessError last_process_error() { return process_error(::GetLastError()); }

class ToolhelpProcessTable final : public ProcessTable {
 public:
  // Every entry of one snapshot whose name is not empty; the walk must end
  // with ERROR_NO_MORE_FILES.
  Result<std::vector<ProcessEntry>, ProcessError> snapshot() const override {
    win32::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return Err(last_process_error());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::vector<ProcessEntry> entries;
    for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
      const std::size_t length = ::wcsnlen(entry.szExeFile, MAX_PATH);
      if (length == 0) continue;
      entries.push_back(ProcessEntry{common::windows::utf8_from_wide(std::wstring_view(entry.szExeFile, length)), entry.th32ProcessID});
    }
    if (const DWORD end = ::GetLastError(); end != ERROR_NO_MORE_FILES) return Err(process_error(end));
    return entries;
  }

  Result<ProcessIdentity, ProcessError> read_identity(std::uint32_t pid) const override {
    win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return Err(last_process_error());
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return Err(last_process_error());
    std::wstring image(kMaxImagePathUnits, L'\0');
    DWORD length = kMaxImagePathUnits;
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) return Err(last_process_error());
    image.resize(length);
    const std::uint64_t creation = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return ProcessIdentity{common::windows::utf8_from_wide(image), creation, pid};
  }
};

}  // namespace detail_process_table_windows

std::shared_ptr<const ProcessTable> system_process_table() {
  static const std::shared_ptr<const ProcessTable> table =
      std::make_shared<detail_process_table_windows::ToolhelpProcessTable>();
  return table;
}

}  // namespace kiv::platform
