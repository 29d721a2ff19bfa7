#include "platform/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process_job.hpp"
#include "platform/unique_fd.hpp"
#include "support/subprocess.hpp"

namespace kiv::platform {
namespace child_process_test {

using namespace std::chrono_literals;

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string read_all(int fd) {
  std::string out;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(SpawnChild, ProgramThatCannotStartIsAnErrorNotExitCode127) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kiv-spawn-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto file = [&](const char* name, const char* content, fs::perms perms) {
    fs::path p = dir / name;
    std::ofstream(p) << content;
    fs::permissions(p, perms);
    return p.string();
  };
  const struct {
    std::string program;
    std::errc error;
  } cases[] = {
      {"/nonexistent/kiv-no-such-program", std::errc::no_such_file_or_directory},
      {"kiv-no-such-program-in-path", std::errc::no_such_file_or_directory},
      {file("plain.txt", "text", fs::perms::owner_read | fs::perms::owner_write),
       std::errc::permission_denied},
      // An executable file in a format this system cannot run (a Windows installer).
      {file("setup.exe", "MZ\x90", fs::perms::owner_all), std::errc::executable_format_error},
  };
  RecordingProcessJob job;
  for (const auto& c : cases) {
    SpawnRequest request;
    request.program = c.program;
    auto r = spawn_child(request, job);
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error(), c.error) << c.program;
  }
  EXPECT_TRUE(job.added().empty());
  fs::remove_all(dir);
}

TEST(SpawnChild, OwnGroupTrackedByJobUnlessBreakingAway) {
  RecordingProcessJob job;
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "exit 7"};
  {
    auto child = spawn_child(request, job);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_EQ(job.added(), std::vector<pid_t>{child->pid()});
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code, 7);
  }
  EXPECT_TRUE(job.current().empty()) << "an emptied group leaves the job";

  request.break_away = true;
  request.arguments = {"-c", "exit 0"};
  auto detached = spawn_child(request, job);
  ASSERT_TRUE(detached);
  EXPECT_EQ(::getsid(detached->pid()), detached->pid());
  EXPECT_EQ(job.added().size(), 1u);
  (void)detached->wait();
}

TEST(SpawnChild, JobRefusingTheGroupKillsTheChild) {
  RecordingProcessJob job;
  job.fail_adds_with(std::make_error_code(std::errc::resource_unavailable_try_again));
  SpawnRequest request;
  request.program = "sleep";  // found through PATH
  request.arguments = {"30"};
  auto r = spawn_child(request, job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::resource_unavailable_try_again);
}

TEST(SpawnChild, ChildStartsWithDefaultSignalsEnvironmentAndFolder) {
  // This process ignores SIGPIPE; the child must not: `yes` then dies
  // quietly on the closed pipe instead of reporting a write error.
  auto out = std::move(make_pipe()).value();
  auto err = std::move(make_pipe()).value();
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "yes | head -c 1 >/dev/null; echo \"$KIV_X\"; pwd"};
  request.environment = std::vector<std::string>{"KIV_X=given", "PATH=/usr/bin:/bin"};
  request.working_dir = "/tmp";
  request.stdout_fd = out.write.get();
  request.stderr_fd = err.write.get();
  auto child = spawn_child(request);
  ASSERT_TRUE(child);
  out.write.reset();
  err.write.reset();
  EXPECT_EQ(read_all(out.read.get()), "given\n/tmp\n");
  EXPECT_EQ(read_all(err.read.get()), "");
  EXPECT_EQ(child->wait()->exit_code, 0);
}

TEST(SpawnChild, KillGroupEndsWhatTheChildStartedAndCountDropsToZero) {
  auto out = std::move(make_pipe()).value();
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "sleep 30 & echo $!; wait"};
  request.stdout_fd = out.write.get();
  auto child = spawn_child(request);
  ASSERT_TRUE(child);
  out.write.reset();
  pid_t grandchild = std::stoi(read_line(out.read.get()));
  EXPECT_EQ(*child->running_in_group(), 2u);
  child->kill_group();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exit_code);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(test::wait_until_ended(grandchild, 2s));
  EXPECT_EQ(*count_group_processes(child->pid()), 0u);
}

// The process job ends its children when the process is ended by a signal;
// a break-away child survives. Runs in a forked copy of this test process.
TEST(ProcessJob, TerminatingSignalEndsTrackedChildrenOnly) {
  auto report = std::move(make_pipe()).value();
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    report.read.reset();
    auto job = join_kill_on_close_job();
    if (!job) ::_exit(2);
    SpawnRequest request;
    request.program = "sleep";
    request.arguments = {"30"};
    auto tracked = spawn_child(request);
    request.break_away = true;
    auto away = spawn_child(request);
    if (!tracked || !away) ::_exit(3);
    std::string pids = std::to_string(tracked->pid()) + " " + std::to_string(away->pid()) + "\n";
    (void)write_all(report.write.get(), pids);
    for (;;) ::pause();
  }
  report.write.reset();
  std::string pids = read_line(report.read.get());
  ASSERT_FALSE(pids.empty());
  pid_t tracked = std::stoi(pids);
  pid_t away = std::stoi(pids.substr(pids.find(' ') + 1));
  ASSERT_EQ(::kill(host, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(test::wait_until_ended(tracked, 2s));
  EXPECT_TRUE(test::process_is_running(away));
  ::kill(away, SIGKILL);
}

TEST(ProcessJob, ClosingTheHandleKillsTrackedGroups) {
  auto report = std::move(make_pipe()).value();
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    report.read.reset();
    auto job = join_kill_on_close_job();
    SpawnRequest request;
    request.program = "sleep";
    request.arguments = {"30"};
    auto tracked = spawn_child(request);
    if (!job || !tracked) ::_exit(3);
    (void)write_all(report.write.get(), std::to_string(tracked->pid()) + "\n");
    job->close();
    ::_exit(0);  // no destructors: only the job may have ended the child
  }
  report.write.reset();
  std::string pid = read_all(report.read.get());
  ASSERT_FALSE(pid.empty());
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(test::wait_until_ended(std::stoi(pid), 2s));
}

// The stop-request host (tests/helpers/stop_request_helper.cpp, built beside
// the test binaries), started as a program of its own: it catches its stop
// requests and tracks a child in the process job; on the first request it
// reports "stop" and, with "end", ends as the request asked, else keeps
// running until a second request. Its first line is the tracked child's pid.
test::Subprocess stop_request_host(const char* mode) {
  const std::filesystem::path helper =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kiv_stop_request_helper";
  test::Subprocess::Options options;
  options.pipe_stdin = false;
  return test::Subprocess(helper.string(), {mode}, options);
}

// The request is handed on, not acted on in the handler; once the process
// has done its stop, it ends by the signal, and its tracked children with it.
TEST(StopRequests, TheProcessEndsByTheSignalOnceItsStopIsDone) {
  test::Subprocess host = stop_request_host("end");
  const std::optional<std::string> tracked = host.read_line(10s);
  ASSERT_TRUE(tracked) << host.stderr_text();
  ASSERT_EQ(::kill(host.pid(), SIGINT), 0);
  EXPECT_EQ(host.read_line(10s), std::optional<std::string>("stop"));
  const auto status = host.wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGINT);
  EXPECT_TRUE(test::wait_until_ended(std::stoi(*tracked), 2s));
}

// A second request while the first one's stop runs ends the process at
// once, its tracked children with it.
TEST(StopRequests, ASecondRequestEndsTheProcessAtOnce) {
  test::Subprocess host = stop_request_host("hold");
  const std::optional<std::string> tracked = host.read_line(10s);
  ASSERT_TRUE(tracked) << host.stderr_text();
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.read_line(10s), std::optional<std::string>("stop"));
  EXPECT_TRUE(test::process_is_running(host.pid()));
  EXPECT_TRUE(test::process_is_running(std::stoi(*tracked)));
  ASSERT_EQ(::kill(host.pid(), SIGHUP), 0);
  const auto status = host.wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGHUP);
  EXPECT_TRUE(test::wait_until_ended(std::stoi(*tracked), 2s));
}

}  // namespace
}  // namespace kiv::platform
