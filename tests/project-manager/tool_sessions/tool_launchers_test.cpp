// The two tool launchers over fixture machines: what a Steam tool's
// observation reads from the Steam folder or the fallback libraries, an
// installer tool's detection, which programs each launch starts, and the
// listing and closing of a tool's processes.
#include "project-manager/tool_sessions/tool_launchers.hpp"

#include <gtest/gtest.h>

#include "platform/registry_source.hpp"
#include "project-manager/installers/steam_metadata.hpp"
#include "support/temp_tree.hpp"
#include "support/file_system_traits.hpp"

namespace tool_launchers_test {

namespace fs = std::filesystem;
namespace pm = kiv::project_manager;
using kiv::platform::ProcessIdentity;
using kiv::platform::SpawnRequest;
using kiv::test::TempTree;

const std::string kProgram = "MZ" + std::string(62, 'x');

// Records every spawn request and answers with `refusal` when one is set.
struct SpawnRecorder {
  std::vector<SpawnRequest> asked;
  std::optional<std::string> refusal;
  pm::ToolSpawn spawn() {
    return [this](const SpawnRequest& r) -> kiv::Result<void, std::string> {
      asked.push_back(r);
      if (refusal) return kiv::Err(*refusal);
      return kiv::ok;
    };
  }
};

// A machine whose Steam (when `steam` holds) is the folder "Steam" of the
// tree, and whose fallback library is "Fallback/steamapps/common".
struct SteamMachine {
  TempTree tree;
  SpawnRecorder spawns;

  std::shared_ptr<pm::SteamToolLauncher> launcher(const char* tool, bool steam = true) {
    kiv::orchestrator::EnvironmentDefaults defaults;
    defaults.registry = std::make_shared<kiv::platform::EmptyRegistrySource>();
    defaults.steam_install_folders = {tree / (steam ? "Steam" : "NoSteam")};
    defaults.steam_common_folders = {tree / "Fallback/steamapps/common"};
    auto observer = pm::new_external_tool_observer(defaults, *pm::lookup_external_tool_entry(tool));
    return std::make_shared<pm::SteamToolLauncher>(observer, pm::ToolProcessAccess{}, spawns.spawn());
  }
  // VRChat installed in the library whose steamapps folder is `steamapps`.
  void install_vrchat(const std::string& steamapps) {
    tree.file(steamapps + "/appmanifest_438100.acf",
              R"("AppState" { "appid" "438100" "StateFlags" "4" "installdir" "VRChat" "buildid" "777" })");
    tree.file(steamapps + "/common/VRChat/VRChat.exe", kProgram);
  }
};

TEST(SteamToolLauncher, WithoutSteamTheFallbackLibrariesAnswer) {
  SteamMachine machine;
  machine.install_vrchat("Fallback/steamapps");
  const auto launcher = machine.launcher("vrchat", false);
  const auto seen = launcher->observe_tool();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->presence, "installed");
  EXPECT_EQ(seen->executable, (machine.tree / "Fallback/steamapps/common" / "VRChat" / "VRChat.exe").string());
  EXPECT_EQ(seen->build_id, "777");
  EXPECT_FALSE(seen->steam_ready);
  EXPECT_EQ(launcher->launch_tool(pm::SteamLaunchKind::Run, "").error(), "steam_missing");
  EXPECT_TRUE(machine.spawns.asked.empty());
  EXPECT_EQ(machine.launcher("vrcft", false)->observe_tool()->presence, "missing");
}

TEST(SteamToolLauncher, TheLibraryListOfTheSteamFolder) {
  SteamMachine machine;
  machine.tree.file("Steam/steam.exe", kProgram);
  machine.install_vrchat("Steam/steamapps");
  const auto vrchat = machine.launcher("vrchat");
  const auto vrcft = machine.launcher("vrcft");
  EXPECT_EQ(vrchat->observe_tool()->presence, "installed");
  EXPECT_TRUE(vrchat->observe_tool()->steam_ready);
  EXPECT_EQ(vrcft->observe_tool()->presence, "missing");

  // A list that is too large or not UTF-8: a tool not found is "unknown",
  // one found is still installed.
  const auto list = "Steam/steamapps/libraryfolders.vdf";
  for (const std::string& text : {std::string(pm::kMaxSteamMetadataBytes + 1, ' '), std::string("\"path\" \"\xff\"")}) {
    machine.tree.file(list, text);
    EXPECT_EQ(vrcft->observe_tool()->presence, "unknown");
    EXPECT_EQ(vrchat->observe_tool()->presence, "installed");
  }
  // A readable list naming a second library.
  machine.install_vrchat("Second/steamapps");
  fs::remove_all(machine.tree / "Steam/steamapps/common");
  fs::remove(machine.tree / "Steam/steamapps/appmanifest_438100.acf");
  machine.tree.file(list, "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                              (machine.tree / "Second").string() + "\"\n\t}\n}\n");
  EXPECT_EQ(vrcft->observe_tool()->presence, "missing");
  const auto seen = vrchat->observe_tool();
  EXPECT_EQ(seen->presence, "installed");
  EXPECT_EQ(seen->executable, (machine.tree / "Second" / "steamapps" / "common" / "VRChat" / "VRChat.exe").string());

  // Without its client program Steam is not ready and takes no request.
  fs::remove(machine.tree / "Steam/steam.exe");
  EXPECT_FALSE(vrchat->observe_tool()->steam_ready);
  EXPECT_EQ(vrchat->launch_tool(pm::SteamLaunchKind::Install, "").error(), "steam_missing");
}

TEST(SteamToolLauncher, HandsTheRequestToTheClient) {
  SteamMachine machine;
  machine.tree.file("Steam/steam.exe", kProgram);
  const auto launcher = machine.launcher("vrchat");
  ASSERT_TRUE(launcher->launch_tool(pm::SteamLaunchKind::Run, "ignored"));
  ASSERT_EQ(machine.spawns.asked.size(), 1u);
  EXPECT_EQ(machine.spawns.asked[0].program, (machine.tree / "Steam" / "steam.exe").string());
  EXPECT_EQ(machine.spawns.asked[0].arguments, (std::vector<std::string>{"-url", "steam://run/438100"}));
  EXPECT_TRUE(machine.spawns.asked[0].break_away);
  machine.spawns.refusal = "exec format error";
  EXPECT_EQ(launcher->launch_tool(pm::SteamLaunchKind::Uninstall, "").error(), "handoff_failed");
}

// An installer tool ("vrct") whose only candidate folder is "VRCT" of the tree.
struct InstallerMachine {
  TempTree tree;
  SpawnRecorder spawns;
  std::shared_ptr<kiv::platform::FakeProcessTable> processes = std::make_shared<kiv::platform::FakeProcessTable>();
  std::shared_ptr<kiv::platform::FakeWindowSystem> windows = std::make_shared<kiv::platform::FakeWindowSystem>();

  std::shared_ptr<pm::InstallerToolLauncher> launcher(pm::ToolSpawn spawn = {}) {
    const kiv::orchestrator::EnvironmentReader env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return tree.path().string();
      return std::nullopt;
    };
    auto probe = pm::new_tool_install_probe(std::make_shared<kiv::platform::EmptyRegistrySource>(),
                                            *pm::lookup_installer_tool_entry("vrct"), env);
    return std::make_shared<pm::InstallerToolLauncher>(probe, pm::ToolProcessAccess{processes, windows},
                                                       spawn ? spawn : spawns.spawn());
  }
};

TEST(InstallerToolLauncher, ObservesTheDetectedInstallation) {
  InstallerMachine machine;
  const auto launcher = machine.launcher();
  EXPECT_EQ(launcher->observe_tool()->presence, "missing");
  machine.tree.dir("VRCT");
  const auto incomplete = launcher->observe_tool();
  EXPECT_EQ(incomplete->presence, "incomplete");
  EXPECT_EQ(incomplete->location, (machine.tree / "VRCT").string());
  machine.tree.file("VRCT/VRCT.exe", kProgram);
  const auto installed = launcher->observe_tool();
  EXPECT_EQ(installed->presence, "installed");
  EXPECT_EQ(installed->executable, (machine.tree / "VRCT" / "VRCT.exe").string());
  // A state that cannot be judged is no observation.
  fs::remove_all(machine.tree / "VRCT");
  if (!kiv::test_support::make_symlink("VRCT", machine.tree / "VRCT")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_EQ(launcher->observe_tool().error(), "unavailable");
}

TEST(InstallerToolLauncher, StartsOnlyAProgramFile) {
  InstallerMachine machine;
  const auto launcher = machine.launcher();
  const auto exe = machine.tree.file("VRCT/VRCT.exe", kProgram);
  ASSERT_TRUE(launcher->launch_tool(pm::SteamLaunchKind::Run, exe.string()));
  ASSERT_EQ(machine.spawns.asked.size(), 1u);
  const SpawnRequest& asked = machine.spawns.asked[0];
  EXPECT_EQ(asked.program, exe.string());
  EXPECT_TRUE(asked.arguments.empty());
  EXPECT_EQ(asked.working_dir, exe.parent_path());
  EXPECT_TRUE(asked.break_away);
  EXPECT_EQ(asked.stdin_fd, kiv::common::kNoFileHandle);
  EXPECT_EQ(asked.stdout_fd, kiv::common::kNoFileHandle);
  EXPECT_EQ(asked.stderr_fd, kiv::common::kNoFileHandle);

  // A folder or an empty file in its place, or nothing at all, is not started.
  machine.spawns.asked.clear();
  const auto empty = machine.tree.file("Empty/VRCT.exe", "");
  const auto folder = machine.tree.dir("Folder/VRCT.exe");
  for (const auto& path : {empty, folder, machine.tree / "None/VRCT.exe"}) {
    EXPECT_EQ(launcher->launch_tool(pm::SteamLaunchKind::Run, path.string()).error(), "not_installed") << path;
  }
  EXPECT_TRUE(machine.spawns.asked.empty());

  // A Windows program file cannot be executed here: the real spawn refuses it.
  const auto real = machine.launcher(pm::spawn_detached_tool);
  EXPECT_EQ(real->launch_tool(pm::SteamLaunchKind::Run, exe.string()).error(), "handoff_failed");
}

TEST(InstallerToolLauncher, ListsAndClosesTheToolsProcesses) {
  InstallerMachine machine;
  const auto launcher = machine.launcher();
  const ProcessIdentity vrct{R"(C:\Tools\VRCT\VRCT.exe)", 1000, 41};
  machine.processes->add(vrct);
  machine.processes->add({R"(C:\Tools\other.exe)", 1000, 42});
  machine.processes->add({R"(C:\Tools\VRCT\vrct.EXE)", 1001, 43});
  const auto listed = launcher->list_tool_processes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], vrct);
  EXPECT_EQ((*listed)[1].pid, 43u);

  // Closing posts to the process's windows; without one it fails.
  EXPECT_EQ(launcher->close_tool_process(vrct).error(), "close_failed");
  machine.windows->set_windows({{0, 0, 800, 600, 0x70, 41, true, false, false}});
  EXPECT_TRUE(launcher->close_tool_process(vrct));
  EXPECT_EQ(machine.windows->closed(), (std::vector<std::uint64_t>{0x70}));

  machine.processes->fail_snapshot(kiv::platform::ProcessError::from_errno(EIO));
  EXPECT_EQ(launcher->list_tool_processes().error(), "unavailable");
}

}  // namespace tool_launchers_test
