// The "tools." methods of the provider binary: requests are checked in full
// before any session is consulted, with each pair's own codes; an installer
// tool is started and closed, and a Steam tool is handed to Steam. The
// Windows stage runs this file against the Windows build under Wine too.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/serving_provider.hpp"
#include "platform/process_table.hpp"
#include "project-manager/processes/process_listing.hpp"
#include "support/play_helper.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_tree.hpp"

namespace tool_routes_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::request;
using kiv::test::ServingProvider;

TEST_F(ServingProvider, ToolMethodsCheckTheirRequests) {
  const struct {
    const char* method;
    const char* extra;
    const char* code;
  } cases[] = {
      // A Steam tool's id on the installer pair.
      {"tools.actInstaller", R"(,"kind":"command","commandId":"c-1","params":{"toolId":"vrcft","action":"start"})",
       "kiv.installer_tool.invalid_params"},
      {"tools.observeConnection", R"(,"kind":"query","params":{"toolId":"slimevr"})",
       "kiv.external_tool.invalid_params"},
      {"tools.observeConnection", R"(,"kind":"query","params":{"toolId":"vrcft","x":1})",
       "kiv.external_tool.invalid_params"},
  };
  int n = 0;
  for (const auto& c : cases) {
    send(request("t" + std::to_string(++n), c.method, c.extra));
    const Value frame = next_frame();
    EXPECT_EQ(frame["payload"]["ok"], false) << c.method;
    EXPECT_EQ(frame["payload"]["error"]["code"], c.code) << c.extra;
    EXPECT_EQ(frame["payload"]["error"]["category"], "validation") << c.extra;
    EXPECT_EQ(frame["payload"]["error"]["messageKey"], "errors.externalTool.unavailable") << c.extra;
  }
  expect_exit(0);
}

// The members of a "tools." request after "method", as `request` appends them.
std::string tool_members(const std::string& tool, const char* action = nullptr, const char* command_id = nullptr) {
  Value members{{"kind", action ? "command" : "query"}, {"params", {{"toolId", tool}}}};
  if (action) members["params"]["action"] = action;
  if (command_id) members["commandId"] = command_id;
  std::string text;
  for (const auto& [key, value] : members.items()) {
    text += "," + kiv::json::write_compact(Value(key)) + ":" + kiv::json::write_compact(value);
  }
  return text;
}

// The snapshot with "capturedAt" checked for its form and taken out.
Value without_capture_time(Value snapshot) {
  static const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(snapshot["capturedAt"].is_string() &&
              std::regex_match(snapshot["capturedAt"].get<std::string>(), kTimestamp))
      << snapshot.dump();
  snapshot.erase("capturedAt");
  return snapshot;
}

TEST(ProviderToolSessions, MachineWithoutSteam) {
  kiv::test::TempTree machine;
  kiv::test_support::TempDir dir;
  kiv::test::EnvironmentProvider provider(dir.path() / "tasks.db",
                                          kiv::test::machine_folders_environment(machine.path()));

  const Value observed = provider.call("o1", "tools.observeConnection", tool_members("vrcft"));
  ASSERT_EQ(observed["ok"], true) << observed.dump();
  EXPECT_EQ(observed["value"].size(), 1u);
  EXPECT_EQ(without_capture_time(observed["value"]["toolConnection"]),
            Value::parse(R"({"schemaVersion":"kiv.external-tool/v0.4","toolId":"vrcft","presence":"missing",
                             "steamReady":false,"buildId":null,"running":false,"canStop":false,
                             "activity":"idle","issue":null})"));
  // Key order on the wire.
  std::vector<std::string> keys;
  for (const auto& [key, value] : observed["value"]["toolConnection"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "toolId", "capturedAt", "presence", "steamReady",
                                            "buildId", "running", "canStop", "activity", "issue"}));

  const Value started = provider.call("s1", "tools.actConnection", tool_members("vrcft", "start", "c-1"));
  EXPECT_EQ(started["value"]["toolConnection"]["issue"], "steam_missing") << started.dump();
  EXPECT_EQ(started["value"]["toolConnection"]["activity"], "idle");
  const Value reused = provider.call("s2", "tools.actConnection", tool_members("vrcft", "stop", "c-1"));
  EXPECT_EQ(reused["error"]["code"], "kiv.external_tool.invalid_command") << reused.dump();
  EXPECT_EQ(reused["error"]["messageKey"], "errors.externalTool.unavailable");

  const Value wrong_table = provider.call("i1", "tools.actInstaller", tool_members("vrcft", "start", "c-2"));
  EXPECT_EQ(wrong_table["error"]["code"], "kiv.installer_tool.invalid_params");
  EXPECT_EQ(wrong_table["error"]["messageKey"], "errors.externalTool.unavailable");

  // An installer tool that is nowhere: missing, and "start" launches nothing.
  const Value installer = provider.call("i2", "tools.actInstaller", tool_members("vrct", "start", "c-3"));
  ASSERT_EQ(installer["ok"], true) << installer.dump();
  EXPECT_EQ(without_capture_time(installer["value"]["installerTool"]),
            Value::parse(R"({"schemaVersion":"kiv.installer-tool/v0.1","toolId":"vrct","presence":"missing",
                             "location":null,"version":null,"running":false,"canStop":false,"activity":"idle",
                             "issue":"not_installed"})"));
  provider.finish();
}

// An installer tool found in its default folder (VRCX under LOCALAPPDATA,
// a copy of the Windows stand-in) is started, its new process tracked, and
// then closed through its window.
TEST(ProviderToolSessions, InstallerToolStartsAndCloses) {
  if (!kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "an installer tool is started only when it is a PE program, which Linux cannot run "
                    "(the Windows stage runs this against the .exe)";
  }
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "Wine without a display creates no windows, so the tool could not be asked to close "
                    "(the Windows stage runs this under xvfb-run)";
  }
  kiv::test::TempTree machine;
  const fs::path exe = kiv::test::install_play_helper(machine, "local/Programs/VRCX/VRCX.exe");
  const fs::path shown = machine / "vrcx-shown.log";
  std::vector<std::string> environment = kiv::test::machine_folders_environment(machine.path());
  environment.push_back("KIV_PLAY_HELPER_SHOWN=" + kiv::test::provider_path(shown));
  kiv::test_support::TempDir dir;
  kiv::test::EnvironmentProvider provider(dir.path() / "tasks.db", environment);
  int n = 0;
  const auto installer = [&](const char* action = nullptr, const char* command_id = nullptr) {
    const char* method = action ? "tools.actInstaller" : "tools.observeInstaller";
    const Value payload = provider.call("v" + std::to_string(++n), method, tool_members("vrcx", action, command_id));
    if (payload["ok"] != true) return "error " + payload["error"]["code"].get<std::string>();
    const Value& tool = payload["value"]["installerTool"];
    return tool["activity"].get<std::string>() + (tool["running"] == true ? "/running" : "") +
           (tool["canStop"] == true ? "/stop" : "") +
           (tool["issue"].is_null() ? "" : "/" + tool["issue"].get<std::string>());
  };
  // The last state while it reads `passing`, for at most 10 s (longer under Wine).
  const auto past = [&](const std::string& passing) {
    const auto deadline = std::chrono::steady_clock::now() + kiv::test::provider_limit(10s);
    std::string state = installer();
    while (state == passing && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      state = installer();
    }
    return state;
  };

  const Value observed = provider.call("o1", "tools.observeInstaller", tool_members("vrcx"));
  EXPECT_EQ(observed["value"]["installerTool"]["presence"], "installed") << observed.dump();
  EXPECT_EQ(observed["value"]["installerTool"]["location"], kiv::test::provider_path(exe));
  EXPECT_EQ(installer("start", "start-1"), "starting");
  EXPECT_EQ(past("starting"), "idle/running/stop");
  // The tool's process shows before its window does. A close request without
  // a window fails ("close_failed"), and one made while the process has only
  // the hidden windows its first window brings (Wine's IME window) reaches
  // no window that ends it, so the stop waits until the tool says its window
  // shows. Stop is still asked again, as a user would, until a window takes it.
  const auto shown_by = std::chrono::steady_clock::now() + kiv::test::provider_limit(10s);
  while (!fs::exists(shown) && std::chrono::steady_clock::now() < shown_by) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(shown)) << "the tool's window never showed";
  const auto deadline = std::chrono::steady_clock::now() + kiv::test::provider_limit(10s);
  std::string stopping = installer("stop", "stop-1");
  for (int i = 2; stopping == "idle/running/stop/close_failed" && std::chrono::steady_clock::now() < deadline; ++i) {
    std::this_thread::sleep_for(100ms);
    stopping = installer("stop", ("stop-" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(stopping, "stopping/running/stop");
  std::string stopped = past("stopping/running/stop");
  // A loaded CI machine once saw a taken close request end in "close_timeout"
  // with the tool still running; a user would then ask again, and the tool
  // must close on that request.
  if (stopped == "idle/running/stop/close_timeout") {
    EXPECT_EQ(installer("stop", "stop-again"), "stopping/running/stop");
    stopped = past("stopping/running/stop");
  }
  EXPECT_EQ(stopped, "idle");
  provider.finish();
}

// A Windows account whose name is not ASCII has a user folder of that name:
// an installer tool in its default folder under it is found where it lies.
TEST(ProviderToolSessions, InstallerToolUnderANonAsciiUserFolder) {
  if (!kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "an installer tool is found only as a PE program, which the Linux build's stand-in is not "
                    "(the Windows stage runs this against the .exe)";
  }
  kiv::test::TempTree machine;
  const std::string user = "\xe5\xb1\xb1\xe7\x94\xb0 \xc3\xa9";  // "山田 é" in UTF-8
  const fs::path exe = kiv::test::install_play_helper(machine, user + "/local/Programs/VRCX/VRCX.exe");
  kiv::test_support::TempDir dir;
  // Wine reads the variables it hands to Windows programs in the locale's
  // character set: UTF-8 here, as the test's own texts are.
  std::vector<std::string> environment = kiv::test::machine_folders_environment(machine.path() / user);
  environment.push_back("LC_ALL=C.UTF-8");
  kiv::test::EnvironmentProvider provider(dir.path() / "tasks.db", environment);
  const Value observed = provider.call("o1", "tools.observeInstaller", tool_members("vrcx"));
  EXPECT_EQ(observed["value"]["installerTool"]["presence"], "installed") << observed.dump();
  EXPECT_EQ(observed["value"]["installerTool"]["location"], kiv::test::provider_path(exe));
  provider.finish();
}

// The pids of the running "steam.exe" processes started from `image`.
std::vector<pid_t> running_from(const fs::path& image) {
  std::vector<pid_t> pids;
  auto listed = kiv::project_manager::list_processes_by_name(*kiv::platform::system_process_table(), "steam.exe");
  EXPECT_TRUE(listed);
  if (!listed) return pids;
  for (const auto& process : *listed) {
    if (process.image_path == image.string()) pids.push_back(static_cast<pid_t>(process.pid));
  }
  return pids;
}

TEST(ProviderToolSessions, SteamHandOffOnceAndItOutlivesTheProvider) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "this driver can neither see nor end Wine's processes by id; windows_tests shows a break-away "
                    "child outliving a killed provider (WindowsJobs)";
  }
  kiv::test::TempTree machine;
  const fs::path steam = kiv::test::install_play_helper(machine, "Steam/steam.exe");
  const fs::path log = machine / "steam-arguments.log";
  std::vector<std::string> environment = kiv::test::machine_folders_environment(machine.path());
  environment.push_back(kiv::test::steam_registry_variable(machine.path(), machine / "Steam"));
  environment.push_back("KIV_PLAY_HELPER_LOG=" + log.string());
  kiv::test_support::TempDir dir;
  kiv::test::EnvironmentProvider provider(dir.path() / "tasks.db", environment);

  const Value observed = provider.call("o1", "tools.observeConnection", tool_members("vrcft"));
  EXPECT_EQ(observed["value"]["toolConnection"]["steamReady"], true) << observed.dump();
  EXPECT_EQ(observed["value"]["toolConnection"]["presence"], "missing");

  // The same command id twice: one hand-off, the second answer the current state.
  for (const char* id : {"a1", "a2"}) {
    const Value installing = provider.call(id, "tools.actConnection", tool_members("vrcft", "install", "install-1"));
    EXPECT_EQ(installing["value"]["toolConnection"]["activity"], "install_requested") << installing.dump();
    EXPECT_EQ(installing["value"]["toolConnection"]["issue"], nullptr);
  }
  std::vector<pid_t> clients;
  for (int i = 0; i < 200 && clients.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    clients = running_from(steam);
  }
  ASSERT_EQ(clients.size(), 1u);
  std::string logged;
  for (int i = 0; i < 200 && logged.empty(); ++i) {
    if (fs::exists(log)) logged = kiv::test_support::read_text(log);
    if (logged.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(logged, "-url steam://install/3329480\n");

  // The client broke away: killing the provider leaves it running.
  provider.kill();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(kiv::test::process_is_running(clients[0]));
  ::kill(clients[0], SIGKILL);
  EXPECT_TRUE(kiv::test::wait_until_ended(clients[0], 5s));
}

}  // namespace tool_routes_e2e_test
