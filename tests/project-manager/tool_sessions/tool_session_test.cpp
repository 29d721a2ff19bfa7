// The tool sessions over a scripted tool and a monotonic clock that moves
// only when the test says: the state tables of the installer and the Steam
// tools, command ids, time limits noticed at the next call, and the path
// rule that recognises the started instance.
#include "project-manager/tool_sessions/tool_session.hpp"

#include <gtest/gtest.h>

#include "project-manager/tool_sessions/tool_path.hpp"
#include "support/fake_tool_launcher.hpp"

namespace tool_session_test {

using namespace std::chrono_literals;
using kiv::orchestrator::FakeClock;
using kiv::orchestrator::FakeMonotonicClock;
using kiv::project_manager::SteamLaunchKind;
using kiv::project_manager::ToolAction;
using kiv::testing::FakeToolLauncher;
using Launch = FakeToolLauncher::Launch;

// The started tool as the system reports its image: another spelling of kExe.
constexpr const char* kImage = R"(\\?\C:/program files/tool/TOOL.EXE)";

template <typename Service>
struct Fixture {
  std::shared_ptr<FakeToolLauncher> tool = std::make_shared<FakeToolLauncher>();
  std::shared_ptr<FakeMonotonicClock> mono = std::make_shared<FakeMonotonicClock>();
  Service service{tool, std::make_shared<FakeClock>(), "tool", mono};

  static constexpr bool kSteam = std::is_same_v<Service, kiv::project_manager::ExternalToolService>;

  // "activity/issue" with "+running" and "+stop" for the flags.
  template <typename Snapshot>
  static std::string describe(const Snapshot& s) {
    return s.activity + "/" + s.issue.value_or("-") + (s.running ? "+running" : "") + (s.can_stop ? "+stop" : "");
  }
  std::string observe() {
    if constexpr (kSteam) {
      auto s = snapshot_external_tool_session(service);
      return s ? describe(*s) : "error:" + s.error();
    } else {
      auto s = snapshot_installer_tool_session(service);
      return s ? describe(*s) : "error:" + s.error();
    }
  }
  std::string act(ToolAction action, const std::string& id) {
    if constexpr (kSteam) {
      auto s = handle_external_tool_command(service, action, id);
      return s ? describe(*s) : "error:" + s.error();
    } else {
      auto s = handle_installer_tool_command(service, action, id);
      return s ? describe(*s) : "error:" + s.error();
    }
  }
  // Starts the tool and lets its process (pid 40) appear.
  void start_tracked() {
    EXPECT_EQ(act(ToolAction::Start, "start-1"), "starting/-");
    tool->add_process({kImage, 4000, 40});
    EXPECT_EQ(observe(), "idle/-+running+stop");
  }
};
using InstallerFixture = Fixture<kiv::project_manager::InstallerToolService>;
using SteamFixture = Fixture<kiv::project_manager::ExternalToolService>;

TEST(ToolPathRule, SpellingsOfOneExecutable) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {R"(C:\Tools\VRCX\VRCX.exe)", "C:/tools/vrcx/vrcx.EXE", true},
      {R"(C:\Tools\VRCX\VRCX.exe)", R"(\\?\C:\Tools\VRCX\VRCX.exe)", true},
      {R"(C:\Tools\VRCX)", R"(C:\Tools\VRCX\\)", true},
      {R"(C:\Tools\VRCX\VRCX.exe)", R"(D:\Tools\VRCX\VRCX.exe)", false},
      // Only one prefix is removed; only ASCII letters fold.
      {R"(\\?\\\?\C:\a.exe)", R"(\\?\C:\a.exe)", false},
      {"C:\\Ä\\a.exe", "C:\\ä\\a.exe", false},
      // Doubled inner separators are not collapsed.
      {R"(C:\Tools\a.exe)", R"(C:\Tools\\a.exe)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kiv::project_manager::same_tool_path(c.a, c.b), c.same) << c.a << " | " << c.b;
  EXPECT_EQ(kiv::project_manager::normalize_tool_path(R"(C:\\\)"), R"(C:\)");
  EXPECT_EQ(kiv::project_manager::normalize_tool_path("C:/"), R"(C:\)");
}

TEST(InstallerToolSession, StartTrackStopUntrack) {
  InstallerFixture f;
  EXPECT_EQ(f.observe(), "idle/-");
  f.start_tracked();
  EXPECT_EQ(f.tool->launches(), (std::vector<Launch>{{SteamLaunchKind::Run, FakeToolLauncher::kExe}}));

  EXPECT_EQ(f.act(ToolAction::Stop, "stop-1"), "stopping/-+running+stop");
  ASSERT_EQ(f.tool->close_requests().size(), 1u);
  EXPECT_EQ(f.tool->close_requests()[0].pid, 40u);
  // A second stop while stopping asks nothing more.
  EXPECT_EQ(f.act(ToolAction::Stop, "stop-2"), "stopping/-+running+stop");
  EXPECT_EQ(f.tool->close_requests().size(), 1u);
  f.tool->remove_process(40);
  EXPECT_EQ(f.observe(), "idle/-");
}

TEST(InstallerToolSession, TimeLimitsAreNoticedAtTheNextCall) {
  {
    InstallerFixture f;
    EXPECT_EQ(f.act(ToolAction::Start, "s1"), "starting/-");
    f.mono->advance(59s);
    EXPECT_EQ(f.observe(), "starting/-");
    f.mono->advance(2s);
    EXPECT_EQ(f.observe(), "idle/start_timeout");
    // The issue stays until a command reaches its action.
    EXPECT_EQ(f.observe(), "idle/start_timeout");
    EXPECT_EQ(f.act(ToolAction::Cancel, "c1"), "idle/-");
  }
  {
    InstallerFixture f;
    f.start_tracked();
    EXPECT_EQ(f.act(ToolAction::Stop, "stop-1"), "stopping/-+running+stop");
    f.mono->advance(8s);  // the limit is reached at equality
    EXPECT_EQ(f.observe(), "idle/close_timeout+running+stop");
    // The tracked process exits on its own: untracked, issue cleared.
    f.tool->remove_process(40);
    EXPECT_EQ(f.observe(), "idle/-");
  }
}

TEST(InstallerToolSession, RefusalsAndCancel) {
  {
    // Launch refused, whatever the launcher's reason.
    InstallerFixture f;
    f.tool->on_launch([](const Launch&) -> kiv::Result<void, std::string> { return kiv::Err(std::string("not_installed")); });
    EXPECT_EQ(f.act(ToolAction::Start, "s1"), "idle/handoff_failed");
  }
  {
    InstallerFixture f;
    f.tool->set_presence("incomplete", std::nullopt);
    EXPECT_EQ(f.act(ToolAction::Start, "s1"), "idle/not_installed");
    EXPECT_TRUE(f.tool->launches().empty());
  }
  {
    InstallerFixture f;
    f.start_tracked();
    f.tool->fail_close(true);
    EXPECT_EQ(f.act(ToolAction::Stop, "stop-1"), "idle/close_failed+running+stop");
    // "stop" without a tracked process only clears the issue.
    f.tool->remove_process(40);
    f.tool->fail_close(false);
    EXPECT_EQ(f.act(ToolAction::Stop, "stop-2"), "idle/-");
  }
  {
    InstallerFixture f;
    EXPECT_EQ(f.act(ToolAction::Start, "s1"), "starting/-");
    // "start" while pending changes nothing and launches nothing.
    EXPECT_EQ(f.act(ToolAction::Start, "s2"), "starting/-");
    EXPECT_EQ(f.tool->launches().size(), 1u);
    EXPECT_EQ(f.act(ToolAction::Cancel, "c1"), "idle/-");
    // A process that shows up after the cancel is not the session's.
    f.tool->add_process({kImage, 4000, 40});
    EXPECT_EQ(f.observe(), "idle/-+running");
  }
  {
    // "cancel" does not take a close back.
    InstallerFixture f;
    f.start_tracked();
    EXPECT_EQ(f.act(ToolAction::Stop, "stop-1"), "stopping/-+running+stop");
    EXPECT_EQ(f.act(ToolAction::Cancel, "c1"), "stopping/-+running+stop");
  }
}

TEST(InstallerToolSession, InstancesItDidNotStart) {
  InstallerFixture f;
  // Started by the user: running, not stoppable.
  f.tool->add_process({kImage, 1000, 10});
  EXPECT_EQ(f.observe(), "idle/-+running");
  // A start launches again but waits for nothing.
  EXPECT_EQ(f.act(ToolAction::Start, "s1"), "idle/-+running");
  EXPECT_EQ(f.tool->launches().size(), 1u);
  EXPECT_EQ(f.act(ToolAction::Stop, "stop-1"), "idle/-+running");
  EXPECT_TRUE(f.tool->close_requests().empty());
}

TEST(InstallerToolSession, CommandIds) {
  InstallerFixture f;
  EXPECT_EQ(f.act(ToolAction::Start, "s1"), "starting/-");
  f.tool->add_process({kImage, 4000, 40});
  // A replay answers the current state and launches nothing.
  EXPECT_EQ(f.act(ToolAction::Start, "s1"), "idle/-+running+stop");
  EXPECT_EQ(f.tool->launches().size(), 1u);
  // The same id with another action is refused, and nothing is closed.
  EXPECT_EQ(f.act(ToolAction::Stop, "s1"), "error:invalid_command");
  EXPECT_TRUE(f.tool->close_requests().empty());
  // Steam-only actions are not an installer tool's.
  EXPECT_EQ(f.act(ToolAction::Install, "i1"), "error:invalid_command");

  for (int i = 2; i <= 256; ++i) ASSERT_EQ(f.act(ToolAction::Cancel, "c" + std::to_string(i)), "idle/-+running+stop");
  EXPECT_EQ(f.act(ToolAction::Cancel, "one-more"), "error:command_limit");
  EXPECT_EQ(f.act(ToolAction::Cancel, "c200"), "idle/-+running+stop");
  EXPECT_EQ(f.act(ToolAction::Start, "s1"), "idle/-+running+stop");
}

TEST(InstallerToolSession, FailuresOfTheMachine) {
  InstallerFixture f;
  f.tool->fail_observation("unavailable");
  EXPECT_EQ(f.observe(), "error:unavailable");
  f.tool->fail_observation(std::nullopt);
  f.tool->fail_listing(true);
  EXPECT_EQ(f.act(ToolAction::Start, "s1"), "error:unavailable");
  EXPECT_TRUE(f.tool->launches().empty());
  f.tool->fail_listing(false);

  // A failure under the lock leaves it poisoned: every call then answers
  // "unavailable".
  f.start_tracked();
  f.tool->throw_on_close(true);
  EXPECT_THROW(f.act(ToolAction::Stop, "stop-1"), std::runtime_error);
  EXPECT_EQ(f.observe(), "error:unavailable");
  EXPECT_EQ(f.act(ToolAction::Cancel, "c1"), "error:unavailable");
}

TEST(SteamToolSession, StartStopAndSteamMissing) {
  {
    SteamFixture f;
    f.start_tracked();
    EXPECT_EQ(f.tool->launches(), (std::vector<Launch>{{SteamLaunchKind::Run, FakeToolLauncher::kExe}}));
    EXPECT_EQ(f.act(ToolAction::Stop, "stop-1"), "stopping/-+running+stop");
    f.tool->remove_process(40);
    EXPECT_EQ(f.observe(), "idle/-");
  }
  {
    // The tool's files are there, Steam is not.
    SteamFixture f;
    auto observation = f.tool->observe_tool().value();
    observation.steam_ready = false;
    f.tool->set_observation(observation);
    for (auto action : {ToolAction::Start, ToolAction::Install, ToolAction::Reinstall}) {
      EXPECT_EQ(f.act(action, "a" + std::to_string(int(action))), "idle/steam_missing");
    }
    EXPECT_TRUE(f.tool->launches().empty());
  }
  {
    SteamFixture f;
    f.tool->set_presence("missing", std::nullopt);
    EXPECT_EQ(f.act(ToolAction::Start, "s1"), "idle/not_installed");
    f.tool->on_launch([](const Launch&) -> kiv::Result<void, std::string> { return kiv::Err(std::string("steam_missing")); });
    EXPECT_EQ(f.act(ToolAction::Install, "i1"), "idle/handoff_failed");
  }
}

TEST(SteamToolSession, InstallHasNoTimeLimit) {
  SteamFixture f;
  // Installing an installed tool only clears the issue.
  EXPECT_EQ(f.act(ToolAction::Install, "i0"), "idle/-");
  EXPECT_TRUE(f.tool->launches().empty());

  f.tool->set_presence("missing", std::nullopt);
  EXPECT_EQ(f.act(ToolAction::Install, "i1"), "install_requested/-");
  EXPECT_EQ(f.tool->launches(), (std::vector<Launch>{{SteamLaunchKind::Install, ""}}));
  f.mono->advance(24h);
  EXPECT_EQ(f.observe(), "install_requested/-");
  f.tool->set_presence("installed", FakeToolLauncher::kExe);
  EXPECT_EQ(f.observe(), "idle/-");
}

TEST(SteamToolSession, ReinstallInTwoPhases) {
  SteamFixture f;
  EXPECT_EQ(f.act(ToolAction::Reinstall, "r1"), "reinstall_requested/-");
  EXPECT_EQ(f.tool->launches(), (std::vector<Launch>{{SteamLaunchKind::Uninstall, ""}}));
  EXPECT_EQ(f.observe(), "reinstall_requested/-");
  // Steam removed the tool: an observation hands the install over, once.
  f.tool->set_presence("missing", std::nullopt);
  EXPECT_EQ(f.observe(), "install_requested/-");
  EXPECT_EQ(f.observe(), "install_requested/-");
  EXPECT_EQ(f.tool->launches(),
            (std::vector<Launch>{{SteamLaunchKind::Uninstall, ""}, {SteamLaunchKind::Install, ""}}));
  f.tool->set_presence("installed", FakeToolLauncher::kExe);
  EXPECT_EQ(f.observe(), "idle/-");

  // The second hand-off refused.
  EXPECT_EQ(f.act(ToolAction::Reinstall, "r2"), "reinstall_requested/-");
  f.tool->on_launch([](const Launch&) -> kiv::Result<void, std::string> { return kiv::Err(std::string("handoff_failed")); });
  f.tool->set_presence("incomplete", std::nullopt);
  EXPECT_EQ(f.observe(), "idle/handoff_failed");

  // A reinstall of a tool that is not installed is an install at once.
  f.tool->on_launch(nullptr);
  EXPECT_EQ(f.act(ToolAction::Reinstall, "r3"), "install_requested/-");
  EXPECT_EQ(f.tool->launches().back(), (Launch{SteamLaunchKind::Install, ""}));
}

TEST(SteamToolSession, ReinstallRefusalsTimeoutAndCancel) {
  {
    SteamFixture f;
    EXPECT_EQ(f.act(ToolAction::Reinstall, "r1"), "reinstall_requested/-");
    f.mono->advance(299s);
    EXPECT_EQ(f.observe(), "reinstall_requested/-");
    f.mono->advance(1s);
    EXPECT_EQ(f.observe(), "idle/reinstall_timeout");
  }
  {
    SteamFixture f;
    EXPECT_EQ(f.act(ToolAction::Reinstall, "r1"), "reinstall_requested/-");
    // The uninstall already handed to Steam stays requested.
    EXPECT_EQ(f.act(ToolAction::Cancel, "c1"), "idle/-");
    EXPECT_EQ(f.tool->launches().size(), 1u);
  }
  {
    SteamFixture f;
    f.tool->add_process({kImage, 1000, 10});
    EXPECT_EQ(f.act(ToolAction::Reinstall, "r1"), "idle/close_first+running");
    EXPECT_TRUE(f.tool->launches().empty());
  }
}

TEST(SteamToolSession, StopReplacesAnInstallWithAClose) {
  SteamFixture f;
  f.start_tracked();
  f.tool->set_presence("incomplete", std::nullopt);  // Steam is updating it
  EXPECT_EQ(f.act(ToolAction::Install, "i1"), "install_requested/-+running+stop");
  EXPECT_EQ(f.act(ToolAction::Stop, "stop-1"), "stopping/-+running+stop");
  EXPECT_EQ(f.tool->close_requests().size(), 1u);
  f.tool->remove_process(40);
  EXPECT_EQ(f.observe(), "idle/-");
}

}  // namespace tool_session_test
