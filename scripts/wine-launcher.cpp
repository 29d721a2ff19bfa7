// Starts a program under Wine with the variables that Wine resets in the
// programs it starts: scripts/wine-run.sh passes the caller's LOCALAPPDATA,
// HOME, TEMP and TMP as KIV_WINE_LOCALAPPDATA, KIV_WINE_HOME, KIV_WINE_TEMP
// and KIV_WINE_TMP, and this program sets them under their own names, then
// starts the rest of its command line with its standard handles and answers
// the program's exit code.
//
//   kiv-wine-launcher.exe <program> [arguments...]
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void pass_variable(const wchar_t* carrier, const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(carrier, nullptr, 0);
  if (size == 0) return;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(carrier, value.data(), size);
  value.resize(length);
  SetEnvironmentVariableW(name, value.c_str());
  SetEnvironmentVariableW(carrier, nullptr);
}

// The command line after this program's own name, as it was given: the
// program's arguments keep the quoting they arrived with.
const wchar_t* rest_of_command_line() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

void inherit(DWORD which, HANDLE& slot) {
  slot = GetStdHandle(which);
  if (slot != nullptr && slot != INVALID_HANDLE_VALUE) {
    SetHandleInformation(slot, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

}  // namespace

int wmain(int argc, wchar_t**) {
  if (argc < 2) {
    std::fputws(L"usage: kiv-wine-launcher.exe <program> [arguments...]\n", stderr);
    return 2;
  }
  pass_variable(L"KIV_WINE_LOCALAPPDATA", L"LOCALAPPDATA");
  pass_variable(L"KIV_WINE_HOME", L"HOME");
  pass_variable(L"KIV_WINE_TEMP", L"TEMP");
  pass_variable(L"KIV_WINE_TMP", L"TMP");

  std::wstring command_line = rest_of_command_line();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  inherit(STD_INPUT_HANDLE, startup.hStdInput);
  inherit(STD_OUTPUT_HANDLE, startup.hStdOutput);
  inherit(STD_ERROR_HANDLE, startup.hStdError);
  PROCESS_INFORMATION process{};
  // Wine's process creation fails now and then with ERROR_INTERNAL_ERROR when
  // the machine is heavily loaded (its server answers late); a second attempt
  // starts the program. Other errors are the program's own and end at once.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    Sleep(250);
  }
  if (error != ERROR_SUCCESS) {
    std::fwprintf(stderr, L"kiv-wine-launcher: cannot start %ls (error %lu)\n", command_line.c_str(), error);
    return 127;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
