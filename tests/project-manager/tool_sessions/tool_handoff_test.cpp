// The Steam hand-off of a tool launch: the request it builds for each kind,
// the refusals without Steam, and a real hand-off to a compiled stand-in of
// the Steam client, which must come up in a session of its own.
#include "project-manager/tool_sessions/tool_handoff.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/registry_source.hpp"
#include "project-manager/processes/process_listing.hpp"
#include "support/play_helper.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_tree.hpp"

namespace tool_handoff_test {

using namespace std::chrono_literals;
using kiv::project_manager::hand_off_to_steam;
using kiv::project_manager::SteamLaunchKind;

// The registry is empty, so the given folder is the only place Steam can be found and an
// installation on the host cannot change the result.
kiv::orchestrator::EnvironmentDefaults machine_with_steam_at(const std::filesystem::path& folder) {
  kiv::orchestrator::EnvironmentDefaults defaults;
  defaults.registry = std::make_shared<kiv::platform::EmptyRegistrySource>();
  defaults.steam_install_folders = {folder};
  return defaults;
}

TEST(SteamHandOff, OneRequestPerKindAndItsRefusals) {
  kiv::test::TempTree machine;
  const auto client = machine.file("Steam/steam.exe", "MZ");
  const auto defaults = machine_with_steam_at(machine / "Steam");
  std::vector<kiv::platform::SpawnRequest> asked;
  // Starts nothing and reports success. The requests it collects also serve the refusals further
  // down, where the list has to stay empty.
  const kiv::project_manager::ToolSpawn record = [&](const kiv::platform::SpawnRequest& r) -> kiv::Result<void, std::string> {
    asked.push_back(r);
    return kiv::ok;
  };
  const struct {
    SteamLaunchKind kind;
    const char* address;
  } kinds[] = {{SteamLaunchKind::Install, "steam://install/3329480"},
               {SteamLaunchKind::Run, "steam://run/3329480"},
               {SteamLaunchKind::Uninstall, "steam://uninstall/3329480"}};
  for (const auto& k : kinds) {
    asked.clear();
    ASSERT_TRUE(hand_off_to_steam(defaults, "3329480", k.kind, record)) << k.address;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].program, client.string());
    EXPECT_EQ(asked[0].arguments, (std::vector<std::string>{"-url", k.address}));
    EXPECT_EQ(asked[0].working_dir, client.parent_path());
    EXPECT_TRUE(asked[0].break_away);
    EXPECT_EQ(asked[0].stdin_fd, -1);
    EXPECT_EQ(asked[0].stdout_fd, -1);
  }

  // The spawn's own error text is not passed on; the caller gets the fixed code handoff_failed.
  const kiv::project_manager::ToolSpawn refuse = [](const kiv::platform::SpawnRequest&) -> kiv::Result<void, std::string> {
    return kiv::Err(std::string("exec format error"));
  };
  EXPECT_EQ(hand_off_to_steam(defaults, "1", SteamLaunchKind::Run, refuse).error(), "handoff_failed");

  // Emptied so that the last check proves that none of the three steam_missing cases reached the
  // spawn.
  asked.clear();
  // No Steam folder, or one without its client program.
  EXPECT_EQ(hand_off_to_steam(machine_with_steam_at(machine / "Nowhere"), "1", SteamLaunchKind::Run, record).error(),
            "steam_missing");
  machine.dir("Empty");
  EXPECT_EQ(hand_off_to_steam(machine_with_steam_at(machine / "Empty"), "1", SteamLaunchKind::Run, record).error(),
            "steam_missing");
  // A folder that bears the client's name is not enough: the path must be a file.
  machine.dir("Folder/steam.exe");
  EXPECT_EQ(hand_off_to_steam(machine_with_steam_at(machine / "Folder"), "1", SteamLaunchKind::Run, record).error(),
            "steam_missing");
  EXPECT_TRUE(asked.empty());
}

// No spawn function is passed here, so the default one starts a real process.
TEST(SteamHandOff, TheClientRunsDetached) {
  kiv::test::TempTree machine;
  const auto client = kiv::test::install_play_helper(machine, "Steam/steam.exe");
  const auto log = machine / "arguments.log";
  // The child receives its environment when it is spawned, so the variable is needed only during
  // the hand-off. It is removed before the result is asserted, because a failed assertion returns
  // at once and would leave it set for later tests.
  ASSERT_EQ(::setenv("KIV_PLAY_HELPER_LOG", log.c_str(), 1), 0);
  const auto handed = hand_off_to_steam(machine_with_steam_at(machine / "Steam"), "438100", SteamLaunchKind::Run);
  ::unsetenv("KIV_PLAY_HELPER_LOG");
  ASSERT_TRUE(handed) << handed.error();

  std::string logged;
  // The hand-off does not wait for the client, so the log is polled for up to 500 × 10 ms = 5 s.
  // Looping on the text rather than on the file's existence covers a log that was created but not
  // yet written.
  for (int i = 0; i < 500 && logged.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    if (std::filesystem::exists(log)) logged = kiv::test_support::read_text(log);
  }
  EXPECT_EQ(logged, "-url steam://run/438100\n");

  // The client runs in a session of its own, outside this process's groups.
  auto listed = kiv::project_manager::list_processes_by_name(*kiv::platform::system_process_table(), "steam.exe");
  ASSERT_TRUE(listed);
  int found = 0;
  for (const auto& process : *listed) {
    // Another steam.exe may be running on the host. Only the helper from this test's tree may be
    // checked and killed.
    if (process.image_path != client.string()) continue;
    ++found;
    const auto pid = static_cast<pid_t>(process.pid);
    // A session leader's session id equals its own pid; a child still in the test's session would
    // give that session's id. A failed expectation does not return, so the kill below still runs.
    EXPECT_EQ(::getsid(pid), pid);
    ::kill(pid, SIGKILL);
  }
  // Without this count, a listing that lacked the helper would pass with nothing checked.
  EXPECT_EQ(found, 1);
}

}  // namespace tool_handoff_test
