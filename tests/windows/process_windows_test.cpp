// Children on Windows: the process runner's runs (capture, exit code, start
// error, time-out and stop with what the child started, the scrubbed
// environment, inherited handles), jobs and break-away children, a stop
// request by a console event, and the elevated launch's wait.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "platform/elevated_launcher.hpp"
#include "platform/process_job.hpp"
#include "support/temp_dir.hpp"
#include "windows/windows_child.hpp"

namespace kiv::process_windows_test {

using namespace std::chrono_literals;
using namespace kiv::windows_child;
using orchestrator::ChildProcessOptions;
using orchestrator::ProcessOutput;

ChildProcessOptions helper_run(std::vector<std::string> arguments) {
  ChildProcessOptions options = orchestrator::new_child_process_options();
  options.program = helper_program();
  options.arguments = std::move(arguments);
  options.run_time_limit = 20s;
  options.output_limit_bytes = 1 << 20;
  return options;
}

ProcessOutput run_ok(const ChildProcessOptions& options, const orchestrator::StopCheck& stop = [] { return false; }) {
  orchestrator::SystemProcessRunner runner;
  auto ran = runner.run_process_with_stop_check(options, stop);
  if (!ran) {
    ADD_FAILURE() << ran.error().to_string();
    return {};
  }
  return std::move(ran).value();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

DWORD pid_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  DWORD pid = 0;
  in >> pid;
  return pid;
}

TEST(WindowsRunner, ArgumentsArriveAsGivenAndTheExitCodeComesBack) {
  const std::vector<std::string> arguments = {"plain", "two words", "", "quote\"inside", "tail\\", "back\\\\\"q",
                                              "caf\xc3\xa9"};
  std::vector<std::string> with_mode = {"args"};
  with_mode.insert(with_mode.end(), arguments.begin(), arguments.end());
  const ProcessOutput out = run_ok(helper_run(with_mode));
  EXPECT_EQ(lines_of(out.stdout_text), arguments);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(out.job_drained);

  EXPECT_EQ(run_ok(helper_run({"exit", "7"})).exit_code, 7);
}

TEST(WindowsRunner, OutputIsCappedPerStreamWhileTheChildWritesOn) {
  ChildProcessOptions options = helper_run({"out", "200000"});
  options.output_limit_bytes = 1000;
  const ProcessOutput out = run_ok(options);
  EXPECT_EQ(out.stdout_text, std::string(1000, 'x') + "\n...[truncated]");
  EXPECT_EQ(out.stderr_text, std::string(1000, 'e') + "\n...[truncated]");
  EXPECT_TRUE(out.output_truncated);
  EXPECT_EQ(out.exit_code, 0);
}

TEST(WindowsRunner, AProgramThatCannotStartIsAnError) {
  orchestrator::SystemProcessRunner runner;
  ChildProcessOptions options = helper_run({});
  options.program = helper_program().parent_path() / "no-such-program.exe";
  auto ran = runner.run_process(options);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, orchestrator::ProcessError::Kind::Os);
  EXPECT_EQ(ran.error().os_error.value(), ERROR_FILE_NOT_FOUND);

  // A quote would end the program's name early, and cmd.exe would run with
  // the rest as its arguments.
  options.program = "C:\\windows\\system32\\cmd.exe\" /c exit 3 \"";
  auto quoted = runner.run_process(options);
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().os_error, std::make_error_code(std::errc::invalid_argument));
}

TEST(WindowsRunner, TimeOutAndStopEndWhatTheChildStarted) {
  TempFolder folder;
  struct Case {
    bool stop;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.stop ? "stop" : "time-out");
    const auto pid_file = folder.path() / (c.stop ? "stop.pid" : "time.pid");
    ChildProcessOptions options = helper_run({"spawn", common::path_to_utf8(pid_file), "60000"});
    // Long enough for the grandchild to start under a loaded Wine.
    options.run_time_limit = c.stop ? 60s : 10s;
    const auto begin = std::chrono::steady_clock::now();
    const ProcessOutput out = run_ok(options, [&] {
      return c.stop && std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() - begin > 1s;
    });
    EXPECT_FALSE(out.exit_code);
    EXPECT_EQ(out.time_limit_reached, !c.stop);
    EXPECT_EQ(out.stopped_on_request, c.stop);
    EXPECT_TRUE(out.job_drained);
    const DWORD grandchild = pid_in(pid_file);
    ASSERT_NE(grandchild, 0u);
    EXPECT_FALSE(process_runs(grandchild));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  }
}

TEST(WindowsRunner, CredentialsAreRemovedIgnoringCaseAndSetValuesWin) {
  ::SetEnvironmentVariableW(L"Github_Token", L"secret");
  ::SetEnvironmentVariableW(L"OPENAI_API_KEY", L"secret");
  ::SetEnvironmentVariableW(L"KIV_KEPT", L"kept");
  ChildProcessOptions options = helper_run({"env", "GITHUB_TOKEN", "openai_api_key", "KIV_KEPT", "KIV_SET"});
  options.environment["KIV_SET"] = "caf\xc3\xa9";
  const ProcessOutput out = run_ok(options);
  ::SetEnvironmentVariableW(L"Github_Token", nullptr);
  ::SetEnvironmentVariableW(L"OPENAI_API_KEY", nullptr);
  ::SetEnvironmentVariableW(L"KIV_KEPT", nullptr);
  EXPECT_EQ(lines_of(out.stdout_text),
            (std::vector<std::string>{"GITHUB_TOKEN!", "openai_api_key!", "KIV_KEPT=kept", "KIV_SET=caf\xc3\xa9"}));
}

TEST(WindowsRunner, AChildInheritsNoHandleButItsOwnStreams) {
  // An inheritable handle of this process, as another thread's pipe end
  // would be while it starts its own child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  const ProcessOutput out = run_ok(helper_run({"handle", value}));
  ::CloseHandle(event);
  EXPECT_EQ(out.exit_code, 1) << "the child holds handle " << value;
}

TEST(WindowsJobs, ChildrenRunInsideTheJobAndBreakAwayChildrenOutside) {
  // This test program joins the start-up job as the provider does; every
  // child it starts from now on ends with it.
  static auto joined = platform::join_kill_on_close_job();
  ASSERT_TRUE(joined) << joined.error().message();
  HANDLE startup_job = static_cast<HANDLE>(joined->native_handle());

  HelperChild inside = start_helper({"sleep", "60000"});
  HelperChild outside = start_helper({"sleep", "60000"}, true);
  auto in_job = [&](const HelperChild& helper, HANDLE job) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(helper.child.pid()));
    BOOL member = FALSE;
    EXPECT_TRUE(::IsProcessInJob(process, job, &member)) << ::GetLastError();
    ::CloseHandle(process);
    return member != FALSE;
  };
  EXPECT_TRUE(in_job(inside, startup_job));
  EXPECT_TRUE(in_job(inside, nullptr));
  EXPECT_FALSE(in_job(outside, startup_job));
  EXPECT_FALSE(in_job(outside, nullptr));

  // Ending a group ends the job's processes only.
  inside.child.kill_group();
  EXPECT_EQ(inside.child.wait()->exit_code, 1);
  EXPECT_TRUE(process_runs(static_cast<DWORD>(outside.child.pid())));
  outside.child.kill_group();
  EXPECT_EQ(outside.child.wait()->exit_code, 1);
}

TEST(WindowsJobs, KillingTheProviderEndsItsChildrenButNotBreakAwayOnes) {
  TempFolder folder;
  const auto pid_file = folder.path() / "children.pid";
  HelperChild provider = start_helper({"provider", common::path_to_utf8(pid_file)});
  ASSERT_EQ(provider.read_line(), "started");
  std::ifstream in(pid_file);
  DWORD inside = 0;
  DWORD outside = 0;
  in >> inside >> outside;
  ASSERT_TRUE(process_runs(inside));
  ASSERT_TRUE(process_runs(outside));

  // Ends the provider alone (its group job would end its children too).
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(provider.child.pid()));
  ASSERT_NE(process, nullptr);
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
  ASSERT_TRUE(provider.child.wait());
  for (int i = 0; i < 100 && process_runs(inside); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(process_runs(inside));
  EXPECT_TRUE(process_runs(outside));
  HANDLE survivor = ::OpenProcess(PROCESS_TERMINATE, FALSE, outside);
  ::TerminateProcess(survivor, 0);
  ::CloseHandle(survivor);
}

// Ctrl+Break sent to a process group reaches the stop-request handler, which
// stops the process as the provider's stop does and ends it with the status
// of a console event. Only a process that shares a Windows console can be
// sent one: Wine runs these tests without one (the Linux end-to-end test
// sends the provider Ctrl+C through Wine instead).
TEST(WindowsStopRequests, ControlBreakStopsTheProcessThroughItsHandler) {
  TempFolder folder;
  const std::filesystem::path marker = folder.path() / "stop.txt";
  std::wstring command = L"\"" + helper_program().wstring() + L"\" stop \"" + marker.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                               nullptr, &startup, &process))
      << ::GetLastError();
  ::CloseHandle(process.hThread);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (test_support::read_text(marker) != "ready" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(test_support::read_text(marker), "ready");
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 5000);
    ::CloseHandle(process.hProcess);
    GTEST_SKIP() << "this process has no Windows console to send Ctrl+Break through (error " << error
                 << "); Wine runs the tests without one";
  }
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0xC000013AU);
  EXPECT_EQ(test_support::read_text(marker), "stopped");
}

TEST(WindowsElevation, RunasReturnsTheExitCodeOrTimesOut) {
  auto launcher = platform::system_elevated_launcher();
  platform::ElevatedLaunchRequest request;
  request.program = helper_program();
  request.parameters = "exit 5";
  request.wait_milliseconds = 20000;
  auto ended = launcher->launch(request);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 5);
  EXPECT_FALSE(ended->timed_out);

  request.parameters = "sleep 3000";
  request.wait_milliseconds = 200;
  auto waited = launcher->launch(request);
  ASSERT_TRUE(waited);
  EXPECT_FALSE(waited->exit_code);
  EXPECT_TRUE(waited->timed_out);
}

}  // namespace kiv::process_windows_test
