/*
 * Pins the platform, headset and connection tables through the JSON catalogues built from them,
 * and checks how a headset's connections are narrowed for a platform. Rows are addressed by
 * position, so inserting or reordering entries in a table breaks these expectations even when the
 * data is right.
 */
#include "orchestrator/scenario_environment/play_setups.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace kiv::orchestrator {
namespace {

TEST(PlaySetups, PlatformsInTableOrder) {
  // Comparing the compact text fixes the order of rows and keys as well as the values.
  EXPECT_EQ(json::write_compact(build_play_platform_catalogue_json(play_platform_table())),
            R"([{"id":"vrchat","name":"VRChat"},{"id":"chilloutvr","name":"ChilloutVR"},{"id":"reborn","name":"Reborn"}])");
}

TEST(PlaySetups, HeadsetsWriteStoreAndOtherOnlyWhenSet) {
  const json::Value headsets = build_headset_catalogue_json(headset_table());
  ASSERT_EQ(headsets.size(), 15u);
  // An empty name and an empty connection list are still written, while store and other are left
  // out.
  EXPECT_EQ(json::write_compact(headsets[0]), R"({"id":"pc","name":"","connections":[]})");
  EXPECT_EQ(json::write_compact(headsets[1]),
            R"({"id":"pico","name":"PICO","connections":["pico-connect","steam-link","virtual-desktop","alvr","standalone"],"store":"pico"})");
  EXPECT_EQ(json::write_compact(headsets[4]),
            R"({"id":"vive-standalone","name":"","connections":["vive-hub","steam-link","virtual-desktop","alvr","standalone"],"store":"viveport"})");
  EXPECT_EQ(json::write_compact(headsets[8]),
            R"({"id":"bigscreen","name":"Bigscreen Beyond","connections":["bigscreen-driver"],"other":true})");
  EXPECT_EQ(headsets[13]["id"], "wmr");
  EXPECT_EQ(headsets[14]["id"], "other-headset");
}

TEST(PlaySetups, ConnectionsAlwaysCarryComponentAndEveryOneIsOffered) {
  const json::Value tools = build_play_tool_catalogue_json(play_tool_table());
  ASSERT_EQ(tools.size(), 17u);
  EXPECT_EQ(json::write_compact(tools[1]),
            R"({"id":"standalone","name":"","component":null,"url":"https://wiki.vrchat.com/wiki/Getting_Started"})");
  // These three rows share one name and one component, so neither is enough to tell connections
  // apart; the id is.
  for (int i : {6, 8, 16}) {
    EXPECT_EQ(tools[i]["name"], "SteamVR");
    EXPECT_EQ(tools[i]["component"], "steamvr");
  }
  EXPECT_EQ(tools[2]["component"], "oculus_runtime");
  EXPECT_EQ(tools[14]["component"], "oculus_runtime");
  EXPECT_EQ(tools[2]["url"], tools[14]["url"]);
  EXPECT_EQ(tools[8]["url"], tools[16]["url"]);

  // Headsets share connections, so a set is needed to count each one once. Finding each tool in it
  // and then comparing sizes also catches a connection that a headset offers but the tool table
  // lacks.
  std::set<std::string> offered;
  for (const auto& device : headset_table()) {
    for (auto c : device.connections) offered.insert(std::string(to_string(c)));
  }
  for (const auto& tool : tools) {
    EXPECT_TRUE(offered.count(tool["id"].get<std::string>())) << tool["id"];
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(tool["url"].get<std::string>().rfind("https://", 0), 0u);
  }
  EXPECT_EQ(offered.size(), tools.size());
}

TEST(PlaySetups, StandaloneConnectionOnlyForVrchat) {
  using C = PlayConnectionId;
  // The repeated entries show that the filter neither sorts nor removes duplicates: four entries
  // stay four for Vrchat, and the others keep both SteamLink entries.
  const std::vector<C> device = {C::Standalone, C::SteamLink, C::SteamLink, C::Standalone};
  EXPECT_EQ(select_connections_for_platform(device, PlayPlatformId::Vrchat), device);
  for (const PlayPlatformId platform : {PlayPlatformId::Chilloutvr, PlayPlatformId::Reborn}) {
    EXPECT_EQ(select_connections_for_platform(device, platform), (std::vector<C>{C::SteamLink, C::SteamLink}));
  }
  EXPECT_TRUE(select_connections_for_platform({}, PlayPlatformId::Vrchat).empty());
}

}  // namespace
}  // namespace kiv::orchestrator
