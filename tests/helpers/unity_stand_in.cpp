// A stand-in for the Unity 2022.3.22f1 Editor program under Wine, for the
// end-to-end tests of the Windows build. It carries the Editor's version
// resource (unity_stand_in.rc), so the provider's Editor verification takes
// it for Unity 2022.3.22f1, and the provider starts it as it starts Unity:
// batch bridge runs, the licence check, interactive opens and hand-offs.
//
// What Unity does with its project's lock, it does itself: it opens
// <project>\Temp\UnityLockfile without sharing for as long as it runs, and
// ends with 1 when another Editor holds it. The Editor's work is done by the
// mono Editor host (tests/editor_package/host), a Linux program: the stand-in
// starts the Unix script whose path the file "kiv-editor-host.txt" beside it
// names (tests/editor_package: kiv-editor-host-status) by its Z: path, with a
// status file and the stand-in's own arguments, each absolute Windows path
// among them given as its Unix path. Wine neither waits for a Unix program
// nor hands back its exit status, so the script writes the host's exit
// status into the status file, which the stand-in waits for and ends with.
//
// A bridge request ("-kivRequest") may name files by absolute Windows paths
// (the extracted package to materialize); the host reads a copy beside it
// whose such paths are Unix paths, and the stand-in removes the copy when
// the host has ended. Under anything but Wine it ends with 1 at once.
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/unicode.hpp"

namespace unity_stand_in {

constexpr DWORD kPollMilliseconds = 20;
constexpr DWORD kRequestLimit = 16u * 1024 * 1024;

std::wstring wide(const std::string& text) {
  const std::u16string units = kiv::common::utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const std::wstring& text) {
  return kiv::common::utf16_to_utf8_lossy(std::u16string(text.begin(), text.end()));
}

void fail(const std::wstring& message) { std::fwprintf(stderr, L"unity-stand-in: %ls\n", message.c_str()); }

// "X:\..." or "X:/...".
bool is_windows_absolute(const std::wstring& text) {
  return text.size() >= 3 && std::iswalpha(text[0]) && text[1] == L':' && (text[2] == L'\\' || text[2] == L'/');
}

// The Unix path of a Windows path, from Wine; empty where it has none.
std::string unix_path(const std::wstring& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  static const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(path.c_str());
  if (name == nullptr) return {};
  std::string out(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// The Unix path "/a/b" as Wine's drive Z: shows it.
std::wstring z_path(const std::string& unix) {
  std::wstring out = L"Z:";
  for (wchar_t c : wide(unix)) out.push_back(c == L'/' ? L'\\' : c);
  return out;
}

// One argument of a command line, quoted so that the usual rules give it
// back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line.push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

bool read_file(const std::wstring& path, DWORD limit, std::string& out) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
    out.append(buffer, got);
    if (out.size() > limit) {
      ok = false;
      break;
    }
  }
  ::CloseHandle(file);
  return ok;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                  written == bytes.size();
  ::CloseHandle(file);
  return ok;
}

// Every text of `value` that is an absolute Windows path becomes its Unix
// path; answers whether one did.
bool unix_paths_in(kiv::json::Value& value) {
  bool changed = false;
  if (value.is_string()) {
    const std::wstring text = wide(value.get<std::string>());
    if (is_windows_absolute(text)) {
      const std::string unix = unix_path(text);
      if (!unix.empty()) {
        value = unix;
        changed = true;
      }
    }
  } else if (value.is_structured()) {
    for (auto& member : value) changed = unix_paths_in(member) || changed;
  }
  return changed;
}

// The copy of the request at `request` with Unix paths, written beside it;
// empty when the request names no Windows path (or does not read as JSON:
// the host then answers the request as it is).
std::wstring unix_request_copy(const std::wstring& request) {
  std::string text;
  if (!read_file(request, kRequestLimit, text)) return {};
  auto parsed = kiv::json::parse(text);
  if (!parsed) return {};
  kiv::json::Value value = std::move(parsed).value();
  if (!unix_paths_in(value)) return {};
  const std::wstring copy = request + L".unix.json";
  return write_file(copy, kiv::json::write_compact(value)) ? copy : std::wstring();
}

// The argument after `name`; empty when there is none.
std::wstring argument_after(const std::vector<std::wstring>& arguments, const wchar_t* name) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == name) return arguments[i + 1];
  }
  return {};
}

std::wstring folder_of_this_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Unity's hold on the project: its lock file, open without sharing.
HANDLE hold_project(const std::wstring& project) {
  const std::wstring temp = project + L"\\Temp";
  ::CreateDirectoryW(temp.c_str(), nullptr);
  return ::CreateFileW((temp + L"\\UnityLockfile").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int run(int argc, wchar_t** argv) {
  if (unix_path(L"C:\\").empty()) {
    fail(L"this stand-in runs under Wine only");
    return 1;
  }
  std::string host;
  if (!read_file(folder_of_this_program() + L"\\kiv-editor-host.txt", 4096, host)) {
    fail(L"no kiv-editor-host.txt beside the program");
    return 1;
  }
  while (!host.empty() && (host.back() == '\n' || host.back() == '\r' || host.back() == ' ')) host.pop_back();

  const std::vector<std::wstring> arguments(argv + 1, argv + argc);
  HANDLE lock = INVALID_HANDLE_VALUE;
  if (const std::wstring project = argument_after(arguments, L"-projectPath"); !project.empty()) {
    lock = hold_project(project);
    if (lock == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      fail(error == ERROR_SHARING_VIOLATION ? L"another Editor has the project " + project + L" open"
                                            : L"cannot open the project " + project + L" (error " +
                                                  std::to_wstring(error) + L")");
      return 1;
    }
  }
  std::wstring request_copy;
  if (const std::wstring request = argument_after(arguments, L"-kivRequest"); !request.empty()) {
    request_copy = unix_request_copy(request);
  }

  wchar_t temp[MAX_PATH + 1];
  const DWORD temp_length = ::GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring status = std::wstring(temp, temp_length) + L"kiv-unity-stand-in-" +
                              std::to_wstring(::GetCurrentProcessId()) + L".status";
  ::DeleteFileW(status.c_str());

  std::wstring line;
  append_quoted(line, z_path(host));
  append_quoted(line, wide(unix_path(status)));
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const bool request = i > 0 && arguments[i - 1] == L"-kivRequest" && !request_copy.empty();
    const std::wstring& argument = request ? request_copy : arguments[i];
    append_quoted(line, is_windows_absolute(argument) ? wide(unix_path(argument)) : argument);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    fail(L"cannot start the Editor host " + wide(host) + L" (error " + std::to_wstring(::GetLastError()) + L")");
    return 1;
  }
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);

  int code = 1;
  for (std::string text;; ::Sleep(kPollMilliseconds)) {
    if (read_file(status, 64, text) && !text.empty() && text.back() == '\n') {
      code = std::atoi(text.c_str());
      break;
    }
  }
  ::DeleteFileW(status.c_str());
  if (!request_copy.empty()) ::DeleteFileW(request_copy.c_str());
  if (lock != INVALID_HANDLE_VALUE) ::CloseHandle(lock);
  return code;
}

}  // namespace unity_stand_in

int wmain(int argc, wchar_t** argv) { return unity_stand_in::run(argc, argv); }
