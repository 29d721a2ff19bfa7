/*
 * Runs real shell children through the system runner and checks what comes back: exit code,
 * captured text, the reason for an early end, and whether processes started by the child are gone
 * as well. The helpers build options for a shell script and unwrap a successful run, so that a
 * test mostly states a script and the expected output. Elevated runs use a recording launcher in
 * place of a real one, and the last test covers the fake runner that stands in for the system one.
 * Scripts that sleep 30 seconds are meant to be cut short; a test that takes that long has failed
 * to end its child.
 */
#include "orchestrator/process/process_runner.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orchestrator/process/fake_process_runner.hpp"
#include "support/subprocess.hpp"

namespace kiv::orchestrator {
namespace process_runner_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The default limit of 10 s keeps a hanging script from blocking the tests, yet is long enough
// that scripts ending by themselves do not reach it.
ChildProcessOptions shell(const std::string& script, std::chrono::nanoseconds limit = 10s,
                          std::size_t output_limit = 4096) {
  auto options = new_child_process_options();
  options.program = "/bin/sh";
  options.arguments = {"-c", script};
  options.run_time_limit = limit;
  options.output_limit_bytes = output_limit;
  return options;
}

// For runs that must start. On an error the expectation fails and an empty output is returned, so
// the caller goes on to its own checks instead of reading a value that is not there. The error
// text is built only when the expectation fails.
ProcessOutput run_ok(const ChildProcessOptions& options, const StopCheck& stop = [] { return false; }) {
  SystemProcessRunner runner;
  auto r = runner.run_process_with_stop_check(options, stop);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : ProcessOutput{};
}

TEST(ProcessRunner, ExitCodesAndOutputOfAProgramThatEndsByItself) {
  // 255 is the largest code a POSIX exit status carries.
  for (int code : {0, 3, 255}) {
    auto out = run_ok(shell("printf out; printf err >&2; exit " + std::to_string(code)));
    EXPECT_EQ(out.exit_code, code);
    EXPECT_EQ(out.stdout_text, "out");
    EXPECT_EQ(out.stderr_text, "err");
    EXPECT_FALSE(out.time_limit_reached || out.stopped_on_request || out.output_truncated);
    EXPECT_TRUE(out.job_drained);
  }
}

TEST(ProcessRunner, ChildKilledByASignalHasNoExitCode) {
  // $$ is the shell's own pid, so the direct child dies by the signal. A missing exit code alone
  // therefore does not mean that the runner stopped the child; the two flags tell the cases apart.
  auto out = run_ok(shell("kill -9 $$"));
  EXPECT_FALSE(out.exit_code);
  EXPECT_FALSE(out.time_limit_reached || out.stopped_on_request);
}

TEST(ProcessRunner, OutputLimitPerStream) {
  struct Case {
    std::size_t limit;
    std::string script;
    std::string stdout_text;
    bool truncated;
  };
  // The cut is made on bytes: with limit 3 the two-byte character written by the octal escapes
  // loses its second byte and shows as one replacement character. Exit code 0 is expected in every
  // case, so reaching the limit must not end the child.
  const Case cases[] = {
      {4, "printf 0123456789", "0123\n...[truncated]", true},
      {10, "printf 0123456789", "0123456789", false},
      {0, "true", "", false},
      {3, "printf 'ab\\303\\251'", "ab\xEF\xBF\xBD\n...[truncated]", true},
      // Far more than a pipe holds: the surplus is read and dropped, so the
      // child never blocks on a full pipe.
      {16, "head -c 2000000 /dev/zero | tr '\\0' x", "xxxxxxxxxxxxxxxx\n...[truncated]", true},
  };
  for (const auto& c : cases) {
    auto out = run_ok(shell(c.script, 10s, c.limit));
    EXPECT_EQ(out.stdout_text, c.stdout_text) << c.script;
    EXPECT_EQ(out.output_truncated, c.truncated) << c.script;
    EXPECT_EQ(out.exit_code, 0) << c.script;
  }
  // Ten bytes on standard error exceed the limit of 4 while two on standard output fit. The
  // streams do not share a budget, but the single truncation flag covers both.
  auto err = run_ok(shell("printf 0123456789 >&2; printf ok", 10s, 4));
  EXPECT_EQ(err.stderr_text, "0123\n...[truncated]");
  EXPECT_EQ(err.stdout_text, "ok");
  EXPECT_TRUE(err.output_truncated);
}

// The grandchild's pid comes first on standard output.
pid_t first_pid(const std::string& text) { return static_cast<pid_t>(std::stol(text)); }

TEST(ProcessRunner, TimeLimitEndsTheChildAndEverythingItStarted) {
  auto started = std::chrono::steady_clock::now();
  // The shell prints the pid of its background sleep and then waits, so both processes are alive
  // when the limit strikes. Text captured before that is still returned, which is how the test
  // learns the pid.
  auto out = run_ok(shell("sleep 30 & echo $!; wait", 300ms));
  // Far below the 30 s sleep, so passing shows the run was cut short, with room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(out.time_limit_reached);
  EXPECT_FALSE(out.exit_code);
  EXPECT_FALSE(out.stopped_on_request);
  EXPECT_TRUE(out.job_drained);
  EXPECT_FALSE(test::process_is_running(first_pid(out.stdout_text)));
}

TEST(ProcessRunner, ZeroTimeLimitStopsAtTheFirstCheck) {
  auto out = run_ok(shell("sleep 30", 0s));
  EXPECT_TRUE(out.time_limit_reached);
  EXPECT_FALSE(out.exit_code);
}

TEST(ProcessRunner, HugeTimeLimitDoesNotOverflowIntoAnImmediateStop) {
  // Adding the largest duration to the current time would overflow and could give a deadline in
  // the past, ending the child before it can exit with 4.
  auto out = run_ok(shell("exit 4", std::chrono::nanoseconds::max()));
  EXPECT_EQ(out.exit_code, 4);
  EXPECT_FALSE(out.time_limit_reached);
  auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(saturating_deadline(now, std::chrono::nanoseconds::max()),
            std::chrono::steady_clock::time_point::max());
  // A negative limit becomes a deadline of now, never an earlier one.
  EXPECT_EQ(saturating_deadline(now, -5s), now);
  EXPECT_EQ(saturating_deadline(now, 5s), now + 5s);
}

// A file the child writes and the test reads, to know how far the child got.
class MarkFile {
 public:
  // The pid in the name keeps test processes running side by side apart; two objects alive in one
  // process would share the file. Removing a leftover first matters because a stale word would be
  // taken for the child's.
  MarkFile() : path_(fs::temp_directory_path() / ("kiv-mark-" + std::to_string(::getpid()))) {
    fs::remove(path_);
  }
  ~MarkFile() { fs::remove(path_); }
  std::string quoted() const { return "'" + path_.string() + "'"; }
  // The first word of the file once it has one.
  std::string wait_for_word() const {
    std::string word;
    // Up to 1000 tries with 5 ms pauses, about 5 s in all. If nothing was written the result is
    // empty, which callers must check before converting it to a number.
    for (int i = 0; i < 1000 && word.empty(); ++i) {
      // A new stream for each try, since one that failed to open or met the end of the file stays
      // in that state.
      std::ifstream(path_) >> word;
      if (word.empty()) std::this_thread::sleep_for(5ms);
    }
    return word;
  }

 private:
  fs::path path_;
};

TEST(ProcessRunner, StopCheckEndsTheRun) {
  MarkFile mark;
  std::string grandchild;
  // The check holds back its answer until the grandchild's pid is on file. Asking to stop at once
  // could end the shell before it started the sleep, and the test would prove nothing about the
  // grandchild.
  auto out = run_ok(shell("sleep 30 & echo $! > " + mark.quoted() + "; wait"), [&] {
    grandchild = mark.wait_for_word();
    return true;
  });
  EXPECT_TRUE(out.stopped_on_request);
  EXPECT_FALSE(out.time_limit_reached);
  EXPECT_FALSE(out.exit_code);
  ASSERT_FALSE(grandchild.empty());
  EXPECT_FALSE(test::process_is_running(std::stoi(grandchild)));
}

TEST(ProcessRunner, ChildThatEndedBeforeTheStopCheckKeepsItsExitCode) {
  // The child records its pid and exits; the first stop check waits until it
  // has ended (a zombie not yet reaped) and every later check asks to stop.
  MarkFile mark;
  // Counts the checks, as the first must answer differently from the later ones.
  int calls = 0;
  auto out = run_ok(shell("echo $$ > " + mark.quoted() + "; exit 5"), [&] {
    if (calls++ > 0) return true;
    std::string pid = mark.wait_for_word();
    // By the time this returns the child has its exit status. If the runner asked again before
    // looking for that status, the answer would turn exit code 5 into a requested stop.
    if (!pid.empty()) test::wait_until_ended(std::stoi(pid), 5s);
    return false;
  });
  EXPECT_EQ(out.exit_code, 5);
  EXPECT_FALSE(out.stopped_on_request);
}

TEST(ProcessRunner, ProcessLeftBehindIsEndedAfterTheChildExits) {
  // The sleep inherits the output pipes and holds them open after the shell exits, so reading to
  // the end of the output would last 30 s unless the sleep is ended. The exit code remains the
  // shell's own.
  auto out = run_ok(shell("sleep 30 & echo $!; exit 0"));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(out.job_drained);
  EXPECT_FALSE(test::process_is_running(first_pid(out.stdout_text)));
}

TEST(ProcessRunner, ProgramThatCannotStartIsAnOsError) {
  SystemProcessRunner runner;
  // Taken for its limits; program and arguments are replaced below.
  auto options = shell("");
  options.program = "/nonexistent/kiv-tool";
  options.arguments = {};
  auto r = runner.run_process(options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessError::Kind::Os);
  EXPECT_EQ(r.error().os_error, std::errc::no_such_file_or_directory);
}

TEST(ProcessRunner, NulInAnArgumentIsInvalidInput) {
  SystemProcessRunner runner;
  auto options = shell("exit 0");
  // The length is given because a string made from the bare literal would stop at the NUL.
  // Programs receive arguments as NUL-terminated strings, so this one would arrive as just "a" if
  // it were let through.
  options.arguments.push_back(std::string("a\0b", 3));
  auto r = runner.run_process(options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessError::Kind::InvalidInput);
}

TEST(ProcessRunner, EnvironmentScrubbedOfCredentialsIgnoringCase) {
  ::setenv("github_token", "secret-1", 1);
  ::setenv("OPENAI_API_KEY", "secret-2", 1);
  ::setenv("GH_TOKEN", "secret-3", 1);
  ::setenv("KIV_TEST_KEPT", "kept", 1);
  auto options = new_child_process_options();
  options.program = "/usr/bin/env";
  options.run_time_limit = 10s;
  // 1 MiB leaves room for the whole environment; a cut listing could hide an entry the checks look
  // for.
  options.output_limit_bytes = 1 << 20;
  options.environment = {{"GH_TOKEN", "from-caller"}, {"KIV_TEST_SET", "set"}};
  auto out = run_ok(options);
  ::unsetenv("github_token");
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("GH_TOKEN");
  ::unsetenv("KIV_TEST_KEPT");
  // The inherited values to be removed share this prefix, so one search covers them, including the
  // one under a lower-case name.
  EXPECT_EQ(out.stdout_text.find("secret"), std::string::npos) << out.stdout_text;
  // The leading line feed makes the name match from its start, not as the tail of a longer one.
  EXPECT_NE(out.stdout_text.find("\nGH_TOKEN=from-caller\n"), std::string::npos);
  EXPECT_NE(out.stdout_text.find("KIV_TEST_KEPT=kept\n"), std::string::npos);
  EXPECT_NE(out.stdout_text.find("KIV_TEST_SET=set\n"), std::string::npos);
  // Pins the size of the default removal list, so adding or dropping a name must be done here too.
  EXPECT_EQ(new_child_process_options().removed_environment.size(), 14u);
}

TEST(ProcessRunner, WorkingFolderAndNsisFolderArgument) {
  // For sh -c the first argument after the script becomes $0 and "$@" starts with the next. The
  // script ends each argument with a bar, which shows that the folder, despite its space, arrives
  // as one argument after /S.
  auto options = shell("pwd; printf '%s|' \"$@\"", 10s);
  options.arguments.push_back("sh");  // $0
  options.arguments.push_back("/S");
  options.working_dir = "/tmp";
  options.nsis_install_dir = "D:\\My Games\\Tool";
  auto out = run_ok(options);
  EXPECT_EQ(out.stdout_text, "/tmp\n/S|/D=D:\\My Games\\Tool|");

  SystemProcessRunner runner;
  for (const char* bad : {"Games\\Tool", "\\\\server\\share", "D:\\Ga\"mes"}) {
    options.nsis_install_dir = bad;
    auto r = runner.run_process(options);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ProcessError::Kind::InvalidInput);
    EXPECT_EQ(r.error().message, "invalid NSIS directory");
  }
}

// Valid options from which the elevated tests start. The program path need not exist, since the
// recording launcher answers in its place.
ChildProcessOptions elevated_installer() {
  auto options = new_child_process_options();
  options.program = "/opt/installers/setup.exe";
  options.arguments = {"/S"};
  options.run_time_limit = 7200s;
  options.elevated = true;
  return options;
}

TEST(ProcessRunner, ElevatedInstallerOptionsAreChecked) {
  EXPECT_TRUE(is_allowed_elevated_installer(elevated_installer()));
  // Applies one change to fresh valid options, so a refusal can come from that change alone.
  auto with = [](auto change) {
    auto o = elevated_installer();
    change(o);
    return is_allowed_elevated_installer(o);
  };
  EXPECT_FALSE(with([](auto& o) { o.arguments = {"/S", "/NCRC"}; }));
  EXPECT_FALSE(with([](auto& o) { o.arguments = {}; }));
  EXPECT_FALSE(with([](auto& o) { o.run_time_limit = 0s; }));
  // Cutting the limit to whole seconds before the check would make this 7200 s, which is accepted.
  EXPECT_FALSE(with([](auto& o) { o.run_time_limit = 7200s + 500ms; }));
  EXPECT_FALSE(with([](auto& o) { o.program = "setup.exe"; }));
  EXPECT_FALSE(with([](auto& o) { o.program = "/opt/set\"up.exe"; }));
  EXPECT_FALSE(with([](auto& o) { o.nsis_install_dir = "relative/dir"; }));
  EXPECT_TRUE(with([](auto& o) { o.nsis_install_dir = "/opt/apps/tool"; }));
}

TEST(ProcessRunner, ElevatedRunGoesThroughTheLauncher) {
  auto launcher = std::make_shared<platform::RecordingElevatedLauncher>();
  SystemProcessRunner runner(launcher);
  auto options = elevated_installer();
  options.nsis_install_dir = "/opt/apps/tool";
  // Sets what the launcher reports next: an exit code of 3 and no timeout.
  launcher->answer(platform::ElevatedLaunchResult{3, false});
  auto done = runner.run_process_with_stop_check(options, [] { return true; });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exit_code, 3);
  EXPECT_FALSE(done->stopped_on_request) << "the stop check is not consulted";
  ASSERT_EQ(launcher->requests().size(), 1u);
  EXPECT_EQ(launcher->requests()[0].parameters, "/S /D=/opt/apps/tool");
  // 7200 s times 1000.
  EXPECT_EQ(launcher->requests()[0].wait_milliseconds, 7200000u);

  launcher->answer(platform::ElevatedLaunchResult{std::nullopt, true});
  auto late = runner.run_process(options);
  EXPECT_TRUE(late->time_limit_reached);
  EXPECT_FALSE(late->exit_code);

  launcher->answer(kiv::Err(platform::ElevatedLaunchError{
      platform::ElevatedLaunchError::Kind::MissingProcess, {}}));
  EXPECT_EQ(runner.run_process(options).error().message, "missing installer process");

  options.arguments = {"/S", "/NCRC"};
  EXPECT_EQ(runner.run_process(options).error().message, "unsupported elevated installer command");
  // Still the three runs before this one: the unsupported command was refused without reaching the
  // launcher.
  EXPECT_EQ(launcher->requests().size(), 3u);

  // Made without a launcher, so an elevated run ends in an error even though its options are
  // valid.
  SystemProcessRunner system;
  auto unsupported = system.run_process(elevated_installer());
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().kind, ProcessError::Kind::Other);
}

TEST(FakeProcessRunner, RecordsRunsAndAnswersFromTheHandler) {
  FakeProcessRunner fake;
  ProcessRunner& runner = fake;
  // Without a handler the fake reports exit code 0, and the run still counts in the total checked
  // at the end.
  EXPECT_EQ(runner.run_process(shell("x"))->exit_code, 0);
  // The handler receives the caller's options and stop check, so a test can decide the outcome
  // from either.
  fake.set_handler([](const ChildProcessOptions& o, const StopCheck& stop) {
    ProcessOutput out;
    out.stdout_text = o.arguments.back();
    out.stopped_on_request = stop();
    return Result<ProcessOutput, ProcessError>(out);
  });
  auto out = runner.run_process_with_stop_check(shell("y"), [] { return true; });
  EXPECT_EQ(out->stdout_text, "y");
  EXPECT_TRUE(out->stopped_on_request);
  EXPECT_EQ(fake.runs().size(), 2u);
}

}  // namespace
}  // namespace kiv::orchestrator
