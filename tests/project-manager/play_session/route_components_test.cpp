// Route components derived from environment observation's software facts.
#include "project-manager/play_session/route_components.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_tree.hpp"

namespace route_components_test {

using namespace kiv::project_manager;
using kiv::orchestrator::CheckPresence;
using kiv::orchestrator::CheckZone;
using kiv::orchestrator::EnvironmentCheckItemV1;

// Wraps the given facts in an item of the Play zone. The facts are moved in, so a case can write
// them as a JSON literal in place. The id is what ties an item to a component.
EnvironmentCheckItemV1 fact(const char* id, CheckPresence presence, kiv::json::Value facts) {
  return EnvironmentCheckItemV1{1, id, CheckZone::Play, presence, std::nullopt, std::move(facts)};
}

TEST(DeriveRouteComponent, PresenceAndExecutableFromTheFacts) {
  kiv::test::TempTree tree;
  const std::string steam = tree.dir("Steam").string();
  tree.file("Steam/steam.exe");
  const std::string game = tree.file("VRChat/VRChat.exe").string();
  const std::string steamvr = tree.dir("SteamVR").string();
  tree.file("SteamVR/bin/win64/vrmonitor.exe");
  const std::string pico = tree.dir("PICO Connect").string();
  // A folder that bears the executable's name: the path exists, but it is not a file, so a check
  // for mere existence would wrongly give Verified.
  tree.dir("Folder/steam.exe");
  const std::string folder = (tree / "Folder").string();
  // A file of a folder, joined as the system joins paths.
  const auto in = [](const std::string& dir, const char* relative) {
    // Expected paths are compared as text, so the slashes inside the relative part must become the
    // system's separator. On Windows "bin/win64/vrmonitor.exe" has to end up with backslashes to
    // match.
    return (std::filesystem::path(dir) / std::filesystem::path(relative).make_preferred()).string();
  };

  // Verified needs a detected fact and a file at the derived path. Detected without such a file is
  // Unusable, and the expected path is still reported where the facts give a folder to build it
  // from. NotDetected gives Missing even when steam.exe exists at the reported path. A failed
  // detection or an absent fact gives Unknown.
  const struct {
    const char* name;
    const char* component;
    std::vector<EnvironmentCheckItemV1> facts;
    ComponentPresence presence;
    std::optional<std::string> executable;
  } cases[] = {
      {"steam by its folder", "steam", {fact("steam", CheckPresence::Detected, {{"path", steam}})},
       ComponentPresence::Verified, in(steam, "steam.exe")},
      {"game by its executable", "vrchat", {fact("vrchat", CheckPresence::Detected, {{"exe", game}, {"root", "/x"}})},
       ComponentPresence::Verified, game},
      {"SteamVR by its root", "steamvr", {fact("steamvr", CheckPresence::Detected, {{"root", steamvr}})},
       ComponentPresence::Verified, in(steamvr, "bin/win64/vrmonitor.exe")},
      {"found without its executable", "pico_runtime",
       {fact("pico_runtime", CheckPresence::Detected, {{"root", pico}})}, ComponentPresence::Unusable,
       in(pico, "PICO Connect.exe")},
      {"a folder is no executable", "steam", {fact("steam", CheckPresence::Detected, {{"path", folder}})},
       ComponentPresence::Unusable, in(folder, "steam.exe")},
      {"found without evidence", "steam", {fact("steam", CheckPresence::Detected, {{"libraryRoots", "x"}})},
       ComponentPresence::Unusable, std::nullopt},
      {"not found", "vrchat", {fact("vrchat", CheckPresence::NotDetected, {{"searchedRoots", {"/a"}}})},
       ComponentPresence::Missing, std::nullopt},
      {"not found, with evidence", "steam", {fact("steam", CheckPresence::NotDetected, {{"path", steam}})},
       ComponentPresence::Missing, in(steam, "steam.exe")},
      {"detection failed", "steam", {fact("steam", CheckPresence::DetectionFailed, {})}, ComponentPresence::Unknown,
       std::nullopt},
      {"no fact", "steamvr", {fact("steam", CheckPresence::Detected, {{"path", steam}})}, ComponentPresence::Unknown,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The fact is chosen by the component's id, not by position: in the last case the only item is
    // for steam, so asking for steamvr finds nothing and yields Unknown.
    const RouteComponent derived = derive_route_component(c.component, c.facts);
    EXPECT_EQ(derived.component, c.component) << c.name;
    EXPECT_EQ(derived.presence, c.presence) << c.name;
    EXPECT_EQ(derived.executable, c.executable) << c.name;
  }
  // The path exists but is a folder, and the name is none of the components used above; the answer
  // is a plain false.
  EXPECT_FALSE(component_executable_is_file("unity_editor", steam));
}

}  // namespace route_components_test
