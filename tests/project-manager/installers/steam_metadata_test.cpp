// Steam's metadata files read from disk: the bounded text reader, the flat
// key lookup of app manifests, and the install state of an app over its
// libraries.
#include "project-manager/installers/steam_metadata.hpp"

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"
#include "support/file_system_traits.hpp"

namespace steam_metadata_test {

namespace fs = std::filesystem;
namespace pm = kiv::project_manager;
using kiv::test::TempTree;

const std::string kProgram = "MZ" + std::string(62, 'x');

// A manifest for VRChat (438100) with the given members.
std::string manifest(const std::string& members) { return "\"AppState\"\n{\n" + members + "}\n"; }
std::string complete_manifest(const std::string& build = "12345") {
  return manifest("\t\"appid\"\t\t\"438100\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"VRChat\"\n"
                  "\t\"buildid\"\t\t\"" + build + "\"\n");
}

TEST(SteamMetadata, BoundedText) {
  TempTree tree;
  const auto limit = static_cast<std::size_t>(pm::kMaxSteamMetadataBytes);
  EXPECT_EQ(pm::read_steam_metadata_text(tree.file("exact.acf", std::string(limit, 'a')))->size(), limit);
  EXPECT_EQ(pm::read_steam_metadata_text(tree.file("over.acf", std::string(limit + 1, 'a'))).error().message,
            "oversized Steam metadata");
  const auto invalid = pm::read_steam_metadata_text(tree.file("bad.acf", "\"appid\" \"\xff\""));
  EXPECT_EQ(invalid.error().message, "invalid Steam metadata");
  EXPECT_EQ(invalid.error().kind, kiv::common::FsErrorKind::Io);
  EXPECT_EQ(pm::read_steam_metadata_text(tree / "none.acf").error().kind, kiv::common::FsErrorKind::NotFound);
}

TEST(SteamMetadata, FlatKeyLookup) {
  const struct {
    const char* text;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {R"("AppState" { "stateflags" "4" })", "StateFlags", "4"},
      {R"("buildid" "1" "buildid" "2")", "buildid", std::nullopt},  // ambiguous
      {R"("a" "" "b" "x")", "a", ""},                                // an empty value is a value
      {R"("x" "1" "installdir")", "installdir", std::nullopt},       // the last quoted string
      {R"("appids" "1" "appid" "2")", "appid", "2"},                 // whole keys only
      {R"("name" "appid" "appid" "7")", "appid", std::nullopt},      // a value that looks like the key
      {R"({ "k" { "v" } })", "k", "v"},                              // braces are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(pm::find_acf_value(c.text, c.key), c.value) << c.text;
}

// A machine with two libraries; VRChat's manifest and files are written per case.
struct Libraries {
  TempTree tree;
  fs::path first = tree.dir("one/steamapps/common");
  fs::path second = tree.dir("two/steamapps/common");
  const pm::SteamToolEntry& vrchat = *pm::lookup_external_tool_entry("vrchat");

  std::string state(bool unreadable_list = false) {
    return pm::read_steam_app_install_state({first, second}, true, unreadable_list, vrchat).state;
  }
};

TEST(SteamAppInstallState, DecisionsOverOneLibrary) {
  const struct {
    const char* name;
    std::string manifest;  // empty: no manifest
    bool program = true;   // VRChat/VRChat.exe is a program file
    const char* state;
  } cases[] = {
      {"complete", complete_manifest(), true, "installed"},
      {"state flags 6", manifest(R"("appid" "438100" "StateFlags" "6" "installdir" "VRChat")"), true, "incomplete"},
      {"state flags with a space", manifest(R"("appid" "438100" "StateFlags" " 4" "installdir" "VRChat")"), true,
       "incomplete"},
      {"executable missing", complete_manifest(), false, "incomplete"},
      {"no manifest, no folder", "", false, "missing"},
      {"other app id", manifest(R"("appid" "438101" "StateFlags" "4" "installdir" "VRChat")"), true, "unknown"},
      {"app id twice", manifest(R"("appid" "438100" "appid" "438100" "StateFlags" "4" "installdir" "VRChat")"),
       true, "unknown"},
      {"install dir ..", manifest(R"("appid" "438100" "StateFlags" "4" "installdir" "..")"), true, "unknown"},
      {"install dir with a slash", manifest(R"("appid" "438100" "StateFlags" "4" "installdir" "a/b")"), true,
       "unknown"},
      {"install dir with a backslash", manifest(R"("appid" "438100" "StateFlags" "4" "installdir" "a\b")"), true,
       "unknown"},
      {"install dir with a colon", manifest(R"("appid" "438100" "StateFlags" "4" "installdir" "C:")"), true,
       "unknown"},
      {"no install dir", manifest(R"("appid" "438100" "StateFlags" "4")"), true, "unknown"},
      {"not UTF-8", complete_manifest() + "\xc3", true, "unknown"},
  };
  for (const auto& c : cases) {
    Libraries machine;
    if (!c.manifest.empty()) machine.tree.file("one/steamapps/appmanifest_438100.acf", c.manifest);
    if (c.program) machine.tree.file("one/steamapps/common/VRChat/VRChat.exe", kProgram);
    EXPECT_EQ(machine.state(), c.state) << c.name;
  }
}

TEST(SteamAppInstallState, ExecutableBuildIdAndLibraryOrder) {
  {
    Libraries machine;
    machine.tree.file("one/steamapps/appmanifest_438100.acf", complete_manifest(std::string(32, '9')));
    const auto exe = machine.tree.file("one/steamapps/common/VRChat/VRChat.exe", kProgram);
    EXPECT_EQ(pm::read_steam_app_install_state({machine.first}, false, false, machine.vrchat),
              (pm::SteamAppInstallation{"installed", exe, std::string(32, '9'), false}));
    for (const std::string& bad : {std::string(33, '9'), std::string("12a")}) {
      machine.tree.file("one/steamapps/appmanifest_438100.acf", complete_manifest(bad));
      const auto found = pm::read_steam_app_install_state({machine.first}, true, false, machine.vrchat);
      EXPECT_EQ(found.state, "installed");
      EXPECT_EQ(found.build_id, std::nullopt) << bad;
      EXPECT_TRUE(found.steam_client_present);
    }
    // A program file under 64 bytes, or a folder in its place, is not one.
    machine.tree.file("one/steamapps/common/VRChat/VRChat.exe", kProgram.substr(0, 63));
    EXPECT_EQ(machine.state(), "incomplete");
    fs::remove(exe);
    fs::create_directory(exe);
    EXPECT_EQ(machine.state(), "incomplete");
  }
  {
    // A corrupt manifest in the first library does not hide a complete
    // installation in the second; "unknown" outranks "incomplete" otherwise.
    Libraries machine;
    machine.tree.file("one/steamapps/appmanifest_438100.acf", std::string(pm::kMaxSteamMetadataBytes + 1, ' '));
    machine.tree.file("two/steamapps/appmanifest_438100.acf", complete_manifest());
    machine.tree.file("two/steamapps/common/VRChat/VRChat.exe", kProgram);
    EXPECT_EQ(machine.state(), "installed");
    fs::remove(machine.second / "VRChat/VRChat.exe");
    EXPECT_EQ(machine.state(), "unknown");
  }
  {
    // A folder without manifest is incomplete; nothing at all is missing,
    // or unknown when the library list could not be read.
    Libraries machine;
    EXPECT_EQ(machine.state(), "missing");
    EXPECT_EQ(machine.state(true), "unknown");
    machine.tree.dir("two/steamapps/common/VRChat");
    EXPECT_EQ(machine.state(), "incomplete");
    EXPECT_EQ(machine.state(true), "unknown");
    EXPECT_EQ(pm::read_steam_app_install_state({}, false, false, machine.vrchat).state, "missing");
    EXPECT_EQ(pm::read_steam_app_install_state({}, false, true, machine.vrchat).state, "unknown");
  }
  {
    // An executable that cannot be read (a loop of links on its way) cannot be judged.
    Libraries machine;
    machine.tree.file("one/steamapps/appmanifest_438100.acf", complete_manifest());
    if (!kiv::test_support::make_symlink("VRChat", machine.first / "VRChat")) {
      GTEST_SKIP() << kiv::test_support::kNoSymlinks;
    }
    EXPECT_EQ(machine.state(), "unknown");
  }
}

}  // namespace steam_metadata_test
