// The ways the built provider is asked to stop, as the front end and the
// system ask: the shutdown frame names the library work still running (and
// a forced stop the work it cuts, which the next start closes), and a
// signal stops the provider as the end of its input does, closing both
// databases, before the process ends by that signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/pause_point.hpp"
#include "e2e/serving_provider.hpp"
#include "support/provider_command.hpp"

namespace stop_requests_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::ImportMachine;
using kiv::test::log_size;
using kiv::test::start_folder_import;

// Writes a "prepare_shutdown" or "continue_shutdown" frame; answers the
// payload of its reply.
Value shutdown_answer(EnvironmentProvider& provider, const std::string& id, const std::string& kind,
                      const std::string& payload) {
  EXPECT_TRUE(provider.write_line(R"({"frameVersion":"0.1","frameId":")" + id + R"(","kind":")" + kind +
                                  R"(","payload":)" + payload + "}"));
  auto [frame_id, answer] = provider.next_response(kiv::test::provider_limit(120s));
  EXPECT_EQ(frame_id, id);
  return answer;
}

std::vector<std::string> task_ids(const Value& entries) {
  std::vector<std::string> ids;
  for (const Value& entry : entries) ids.push_back(entry.value("taskId", ""));
  return ids;
}

// An import of 300 files is still running 200 ms after it was accepted: the
// stop waits for it (the demo task, kept in the task store alone, never
// blocks), and "wait" lets the host stop once the import has ended.
TEST(ShutdownFrame, ALibraryImportBlocksTheStopUntilItEnds) {
  ImportMachine machine;
  const fs::path folder = machine.package_folder(0, 300);
  std::string import;
  std::string demo;
  {
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    demo = provider.answer("demo", "task.startDemo", R"(,"commandId":"d1")")["task"].value("taskId", "");
    import = start_folder_import(provider, folder, "c-300");
    const Value asked = shutdown_answer(provider, "p1", "prepare_shutdown", R"({"timeoutMs":200})");
    EXPECT_EQ(asked["outcome"], "needs_user_choice") << asked.dump();
    EXPECT_EQ(task_ids(asked["blockingTasks"]), std::vector<std::string>{import}) << asked.dump();

    const Value waited =
        shutdown_answer(provider, "w1", "continue_shutdown", R"({"decision":"wait","timeoutMs":600000})");
    EXPECT_EQ(kiv::json::write_compact(waited),
              R"({"contractVersion":"0.1","outcome":"safe_to_stop","blockingTasks":[]})");
    const auto status = provider.wait();
    ASSERT_TRUE(status) << "the provider did not end after the shutdown reply";
    EXPECT_EQ(status->exit_code, 0);
  }
  EnvironmentProvider next(machine.tasks(), machine.environment());
  EXPECT_EQ(next.ended_task(import)["value"]["state"], "succeeded");
  // The demo task was still live at the stop: the next start closed it.
  const Value closed = next.answer("g", "task.get", R"(,"params":{"taskId":")" + demo + "\"}");
  EXPECT_TRUE(closed["state"] == "failed" || closed["state"] == "cancelled") << closed.dump();
  next.finish();
}

// A task that ends while a shutdown frame waits for it is told of first:
// its completion event comes before the "safe_to_stop" answer. The import
// is held at its first look at its source file until the wait has begun.
TEST(ShutdownFrame, ATaskEndingDuringTheWaitIsToldOfBeforeTheStop) {
  if (const std::string why = kiv::test::pause_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ImportMachine machine;
  kiv::test::PausePoint pause(machine.dir.path() / "pause");
  EnvironmentProvider provider(machine.tasks(), pause.environment(machine.environment(), "open:Part0.unitypackage:1"));
  const std::string import = start_folder_import(provider, machine.package_folder(0), "c-1");
  ASSERT_TRUE(pause.wait_paused());
  ASSERT_TRUE(provider.write_line(
      R"({"frameVersion":"0.1","frameId":"w1","kind":"continue_shutdown","payload":{"decision":"wait","timeoutMs":60000}})"));
  // No frame tells when the wait has begun; the provider takes the frame
  // within a few milliseconds.
  std::this_thread::sleep_for(200ms);
  pause.resume();
  const auto [frame_id, waited] = provider.next_response(kiv::test::provider_limit(60s));
  EXPECT_EQ(frame_id, "w1");
  EXPECT_EQ(waited["outcome"], "safe_to_stop") << waited.dump();
  bool told = false;
  for (const Value& event : provider.take_events()) {
    told = told || (event["kind"] == "task.completed" && event["taskId"] == import);
  }
  EXPECT_TRUE(told) << "the import's completion came after the stop's answer, or never";
  const auto status = provider.wait();
  ASSERT_TRUE(status) << "the provider did not end after the shutdown reply";
  EXPECT_EQ(status->exit_code, 0);
}

// A forced stop during the import names it among the tasks it interrupts;
// the next start closes it as interrupted.
TEST(ShutdownFrame, AForcedStopNamesTheImportItCuts) {
  ImportMachine machine;
  const fs::path folder = machine.package_folder(0, 300);
  std::string import;
  {
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    import = start_folder_import(provider, folder, "c-300");
    const Value forced =
        shutdown_answer(provider, "f1", "continue_shutdown", R"({"decision":"force","userDecisionId":"u-1"})");
    EXPECT_EQ(forced["outcome"], "forced") << forced.dump();
    EXPECT_EQ(task_ids(forced["interruptedTasks"]), std::vector<std::string>{import}) << forced.dump();
    const auto status = provider.wait();
    ASSERT_TRUE(status) << "the provider did not end after the forced stop";
    EXPECT_EQ(status->exit_code, 0);
  }
  EnvironmentProvider next(machine.tasks(), machine.environment());
  const Value task = next.answer("g", "task.get", R"(,"params":{"taskId":")" + import + "\"}");
  // Cut while it ran (or before it began: then cancelled without an error).
  if (task["state"] == "failed") {
    EXPECT_EQ(task["error"]["code"], "kiv.task.interrupted") << task.dump();
  } else {
    EXPECT_EQ(task["state"], "cancelled") << task.dump();
  }
  next.finish();
}

// SIGTERM or SIGINT right after an import: the provider closes the task
// database and the library as at the end of its input (no log left beside
// either), then ends by that signal.
TEST(StopSignals, ASignalClosesBothDatabasesAndEndsByIt) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << "POSIX signals are the Linux build's stop requests";
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    ImportMachine machine;
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const std::string task = start_folder_import(provider, machine.package_folder(0, 20), "c-0");
    ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
    ASSERT_GT(log_size(machine.tasks()), 0u) << "nothing for the stop to fold into the task database";
    ASSERT_EQ(::kill(provider.pid(), sig), 0);
    const auto status = provider.wait();
    ASSERT_TRUE(status) << "the provider did not end on the signal";
    EXPECT_FALSE(status->exit_code.has_value());
    EXPECT_EQ(status->signal, sig);
    EXPECT_EQ(log_size(machine.tasks()), 0u);
    EXPECT_EQ(log_size(machine.library()), 0u);
  }
}

// A stop held where the task database's log is removed (the last close of
// the file) is ended at once by a second signal.
TEST(StopSignals, ASecondSignalEndsAHeldStopAtOnce) {
  if (const std::string why = kiv::test::pause_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ImportMachine machine;
  kiv::test::PausePoint pause(machine.dir.path() / "pause");
  EnvironmentProvider provider(machine.tasks(),
                               pause.environment(machine.environment(), "unlink:" + machine.tasks().string() + "-wal:1"));
  const Value listed = provider.call("l", "library.list", R"(,"kind":"query","params":{"schemaVersion":"0.1"})");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(::kill(provider.pid(), SIGTERM), 0);
  ASSERT_TRUE(pause.wait_paused()) << "the stop never came to the removal of the log";
  ASSERT_EQ(::kill(provider.pid(), SIGTERM), 0);
  const auto status = provider.wait();
  ASSERT_TRUE(status) << "the second signal did not end the held stop";
  EXPECT_EQ(status->signal, SIGTERM);
}

// The Unix process of the Windows provider under Wine serving `database`
// (Wine's launcher, which starts it, names the same arguments); 0 when
// there is none.
pid_t wine_provider_process(const std::string& database) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    const std::string command_line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string program = command_line.substr(0, command_line.find('\0'));
    if (program.ends_with("kiv-orchestrator-provider.exe") && command_line.find(database) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

// Under Wine a SIGINT to the provider's process is the console's Ctrl+C
// event, which reaches the provider's console handler: it stops as at the
// end of its input, closing both databases, and ends with the status of an
// unhandled console event.
TEST(StopSignals, AConsoleEventUnderWineClosesBothDatabases) {
  if (!kiv::test::provider_under_wine()) GTEST_SKIP() << "console control events are the Windows build's";
  ImportMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const std::string task = start_folder_import(provider, machine.package_folder(0, 20), "c-0");
  ASSERT_EQ(provider.ended_task(task)["value"]["state"], "succeeded");
  const pid_t windows_process = wine_provider_process(kiv::test::provider_path(machine.tasks()));
  ASSERT_GT(windows_process, 0) << "no process of the provider's .exe under Wine";
  ASSERT_EQ(::kill(windows_process, SIGINT), 0);
  const auto status = provider.wait();
  ASSERT_TRUE(status) << "the provider did not end on the console event";
  // STATUS_CONTROL_C_EXIT (0xC000013A), whose low byte Wine passes on.
  EXPECT_EQ(status->exit_code, 0x3A);
  EXPECT_EQ(log_size(machine.tasks()), 0u);
  EXPECT_EQ(log_size(machine.library()), 0u);
}

}  // namespace stop_requests_e2e_test
