// What the Windows tests share: the helper program (tests/helpers/
// windows_helper.cpp, built beside the test program), children of it with
// their standard streams on pipes, and a private temporary folder.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/process_job.hpp"

namespace kiv::windows_child {

// The helper program beside the running test program.
inline std::filesystem::path helper_program() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path() / "kiv_windows_helper.exe";
}

// A folder of its own under the temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("kiv-win-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(serial.fetch_add(1)));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A running helper whose standard input and output are pipes of the test.
struct HelperChild {
  platform::ChildProcess child;
  HANDLE input = nullptr;   // write end of the child's standard input
  HANDLE output = nullptr;  // read end of the child's standard output

  HelperChild(platform::ChildProcess started, HANDLE in, HANDLE out)
      : child(std::move(started)), input(in), output(out) {}
  HelperChild(HelperChild&& other) noexcept
      : child(std::move(other.child)), input(std::exchange(other.input, nullptr)),
        output(std::exchange(other.output, nullptr)) {}
  HelperChild(const HelperChild&) = delete;
  ~HelperChild() {
    close_input();
    if (output != nullptr) ::CloseHandle(output);
  }
  // Ends the child's standard input.
  void close_input() {
    if (input != nullptr) ::CloseHandle(std::exchange(input, nullptr));
  }
  // One line of the child's output, without its line feed; nothing at the end.
  std::optional<std::string> read_line() {
    std::string line;
    char c;
    DWORD got = 0;
    while (::ReadFile(output, &c, 1, &got, nullptr) && got == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    }
    if (line.empty()) return std::nullopt;
    return line;
  }
};

// Starts the helper with `arguments` (the first picks its mode) in the
// process job, or outside every job.
inline HelperChild start_helper(std::vector<std::string> arguments, bool break_away = false) {
  HANDLE in_read = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  EXPECT_TRUE(::CreatePipe(&in_read, &in_write, nullptr, 0));
  EXPECT_TRUE(::CreatePipe(&out_read, &out_write, nullptr, 0));
  platform::SpawnRequest request;
  request.program = helper_program().string();
  request.arguments = std::move(arguments);
  request.stdin_fd = in_read;
  request.stdout_fd = out_write;
  request.break_away = break_away;
  auto started = platform::spawn_child(request, platform::process_job());
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);
  if (!started) {
    ADD_FAILURE() << "the helper did not start: " << started.error().message();
    std::abort();
  }
  return HelperChild(std::move(started).value(), in_write, out_read);
}

// Whether the process `pid` still runs.
inline bool process_runs(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

}  // namespace kiv::windows_child
