/*
 * Checks how a registry value becomes an install folder, which folders the environment suggests
 * for a tool, and how both feed one installation state. The detection test builds real files in a
 * temporary folder plus an in-memory registry, and passes candidate folders by hand instead of
 * taking them from the environment. Its steps build on each other: what one check leaves in
 * folders `a` and `b` decides what the next one sees, so their order matters.
 */
#include "project-manager/installers/tool_detection.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/file_system_traits.hpp"

namespace tool_detection_test {

namespace pm = kiv::project_manager;
namespace ts = kiv::test_support;
using kiv::platform::RegistryHive;

TEST(ToolDetection, RegistryLocationValues) {
  struct Case {
    const char* value;
    std::optional<std::string> folder;
  };
  // The program part goes and its folder stays: `C:\apps\my.exe.d\VRCT.exe` must give
  // `C:\apps\my.exe.d`, so cutting at the first ".exe" would be wrong. An icon index such as ",0",
  // quotes and arguments are dropped, outer spaces are trimmed, and a trailing backslash on a
  // plain folder is kept.
  const Case cases[] = {
      {R"(C:\Tools\SlimeVR Server\slimevr.exe,0)", R"(C:\Tools\SlimeVR Server)"},
      {R"("C:\Program Files\VRCX\Uninstall VRCX.exe" /currentuser)", R"(C:\Program Files\VRCX)"},
      {R"(C:\Program Files\VRCX\Uninstall.exe /currentuser)", R"(C:\Program Files\VRCX)"},
      {R"(C:\apps\my.exe.d\VRCT.exe)", R"(C:\apps\my.exe.d)"},
      {R"(C:\Tools\VRCT\)", R"(C:\Tools\VRCT\)"},
      {R"(  C:\Tools\VRCS  )", R"(C:\Tools\VRCS)"},
      {R"(C:\Tools\a|b)", std::nullopt},
      {R"(C:\Tools\a?b)", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pm::folder_from_registry_location(c.value), c.folder) << c.value;
}

TEST(ToolDetection, KnownFoldersFollowTheEnvironment) {
  // The returned reader owns a copy of the map, so it stays valid after this call's arguments are
  // gone. A missing variable gives nullopt, not empty text.
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  const auto all = env({{"LOCALAPPDATA", "/l"}, {"ProgramFiles", "/p"}, {"ProgramFiles(x86)", "/x"}});
  EXPECT_EQ(pm::list_tool_install_dir_candidates("vrct", all),
            (std::vector<std::filesystem::path>{"/l/VRCT", "/l/Programs/VRCT"}));
  // The lists are compared in order: for this tool the x86 program folder comes before the other
  // one.
  EXPECT_EQ(pm::list_tool_install_dir_candidates("slimevr", all),
            (std::vector<std::filesystem::path>{"/x/SlimeVR Server", "/p/SlimeVR Server"}));
  const auto no_local = env({{"ProgramFiles", "/p"}});
  EXPECT_TRUE(pm::list_tool_install_dir_candidates("vrct", no_local).empty());
  EXPECT_EQ(pm::list_tool_install_dir_candidates("vrcx", no_local), (std::vector<std::filesystem::path>{"/p/VRCX"}));
  EXPECT_TRUE(pm::list_tool_install_dir_candidates("other", all).empty());
}

TEST(ToolDetection, Decisions) {
  ts::TempDir dir;
  const auto& entry = *pm::lookup_installer_tool_entry("vrct");
  // 2 + 62 = 64 bytes, which is long enough to count as a program; the same bytes cut to 63 are
  // not.
  const std::string exe = "MZ" + std::string(62, 'x');
  const auto a = dir.path() / "a";
  const auto b = dir.path() / "b";
  kiv::platform::InMemoryRegistrySource registry;
  const std::string key = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VRCT)";
  registry.set_string(RegistryHive::CurrentUser, key, "DisplayVersion", "3.6.1");
  registry.set_string(RegistryHive::CurrentUser, key, "InstallLocation", a.string() + "/");

  // Installed, found through the registry, with its version; the known
  // folder naming the same place counts once.
  ts::write_text(a / "VRCT.exe", exe);
  auto found = pm::detect_tool_installation(registry, {a}, entry);
  EXPECT_EQ(found.state, "installed");
  EXPECT_EQ(found.executable, a / "VRCT.exe");
  EXPECT_EQ(found.version, "3.6.1");

  // 63 bytes, or "ZM": incomplete with the folder.
  ts::write_text(a / "VRCT.exe", exe.substr(0, 63));
  // The folder comes back as the registry wrote it, trailing slash included, and no version is
  // given although DisplayVersion still holds 3.6.1.
  EXPECT_EQ(pm::detect_tool_installation(registry, {}, entry),
            (pm::ToolInstallation{"incomplete", a.string() + "/", std::nullopt, std::nullopt}));
  // Again 64 bytes long, so only the order of the first two bytes can cause the refusal.
  ts::write_text(a / "VRCT.exe", "ZM" + exe.substr(2));
  EXPECT_EQ(pm::detect_tool_installation(registry, {}, entry).state, "incomplete");

  // An empty known folder is incomplete; a missing one is ignored.
  std::filesystem::create_directories(b);
  const kiv::platform::EmptyRegistrySource none;
  EXPECT_EQ(pm::detect_tool_installation(none, {dir.path() / "gone", b}, entry).state, "incomplete");
  EXPECT_EQ(pm::detect_tool_installation(none, {dir.path() / "gone"}, entry).state, "missing");

  // A candidate that cannot be read makes the state unknown, unless a later
  // one holds the executable. (Skipped when running as root.)
  if (kiv::test_support::modes_deny_reading()) {
    std::filesystem::create_directories(dir.path() / "denied");
    std::filesystem::permissions(dir.path() / "denied", std::filesystem::perms::none);
    // `b` is still empty, which alone would give "incomplete"; the unreadable folder outweighs
    // that.
    EXPECT_EQ(pm::detect_tool_installation(none, {dir.path() / "denied", b}, entry).state, "unknown");
    ts::write_text(b / "VRCT.exe", exe);
    EXPECT_EQ(pm::detect_tool_installation(none, {dir.path() / "denied", b}, entry).state, "installed");
    // Gives the owner access back, because a folder without permissions cannot be listed when its
    // parent is removed recursively.
    std::filesystem::permissions(dir.path() / "denied", std::filesystem::perms::owner_all);
  }
  // The same without permissions: a loop of links cannot be read by anyone.
  // A link in the executable's place is not a program.
  const auto loop = dir.path() / "loop";
  // The link points to its own name, so resolving it never ends at a folder. GTEST_SKIP returns
  // from the test, so nothing below runs where links cannot be made.
  if (!kiv::test_support::make_symlink("loop", loop)) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // Written here as well because the permission block above may not have run.
  ts::write_text(b / "VRCT.exe", exe);
  EXPECT_EQ(pm::detect_tool_installation(none, {loop, b}, entry).state, "installed");
  EXPECT_EQ(pm::detect_tool_installation(none, {loop}, entry),
            (pm::ToolInstallation{"unknown", std::nullopt, std::nullopt, std::nullopt}));
  std::filesystem::remove(b / "VRCT.exe");
  EXPECT_EQ(pm::detect_tool_installation(none, {loop, b}, entry).state, "unknown");
  if (!kiv::test_support::make_symlink(a / "VRCT.exe", b / "VRCT.exe")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_EQ(pm::detect_tool_installation(none, {b}, entry),
            (pm::ToolInstallation{"incomplete", b.string(), std::nullopt, std::nullopt}));
  // A candidate that is a file, or whose name is too long, is left out.
  EXPECT_EQ(pm::detect_tool_installation(none, {a / "VRCT.exe", dir.path() / std::string(300, 'n')}, entry).state,
            "missing");

  kiv::platform::InMemoryRegistrySource other;
  EXPECT_EQ(pm::detect_tool_installation(other, {}, pm::InstallerToolEntry{"nope"}).state, "missing");
}

}  // namespace tool_detection_test
