// Windows test helper for the process job (tests/platform/process_job_test.cpp).
//
//   kiv_job_helper parent   joins the kill-on-close job as the provider does at
//                           start-up, starts itself as "child", writes the
//                           child's process id and a newline on standard
//                           output, then waits to be ended
//   kiv_job_helper child    waits a minute
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/process_job.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"parent") {
    auto job = kiv::platform::join_kill_on_close_job();
    if (!job) return 2;
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 3;
    std::wstring command = L"\"" + std::wstring(self) + L"\" child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
      return 4;
    }
    std::printf("%lu\n", static_cast<unsigned long>(child.dwProcessId));
    std::fflush(stdout);
    ::Sleep(INFINITE);
  }
  ::Sleep(60000);
  return 0;
}
