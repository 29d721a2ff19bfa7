// The process job on Windows: a child started by a process that joined the
// kill-on-close job ends when that process is ended, however hard.
#include "platform/process_job.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

namespace kiv::platform {
namespace process_job_test {

// kiv_job_helper.exe, built beside the test binaries.
std::filesystem::path job_helper() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, length)).parent_path() / L"kiv_job_helper.exe";
}

TEST(ProcessJob, ChildEndsWithTheProcessThatJoinedTheJob) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  const std::wstring helper = job_helper().wstring();
  std::wstring command = L"\"" + helper + L"\" parent";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION parent{};
  const BOOL started =
      ::CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &parent);
  ::CloseHandle(write_end);
  ASSERT_TRUE(started) << "cannot start " << job_helper() << ": " << ::GetLastError();
  ::CloseHandle(parent.hThread);

  // The child's process id, as the parent writes it once the child runs.
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (::ReadFile(read_end, &c, 1, &got, nullptr) && got == 1 && c != '\n') line.push_back(c);
  ::CloseHandle(read_end);
  ASSERT_FALSE(line.empty()) << "the helper wrote no child";
  HANDLE child = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(line));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(::WaitForSingleObject(child, 0), WAIT_TIMEOUT) << "the child runs while its parent does";

  // Ended as a killed provider would be: nothing of its own code runs.
  ASSERT_TRUE(::TerminateProcess(parent.hProcess, 9));
  EXPECT_EQ(::WaitForSingleObject(parent.hProcess, 10000), WAIT_OBJECT_0);
  const DWORD child_end = ::WaitForSingleObject(child, 10000);
  EXPECT_EQ(child_end, WAIT_OBJECT_0) << "the child outlived the process that joined the job";
  if (child_end != WAIT_OBJECT_0) ::TerminateProcess(child, 9);
  ::CloseHandle(child);
  ::CloseHandle(parent.hProcess);
}

}  // namespace process_job_test
}  // namespace kiv::platform
#endif
