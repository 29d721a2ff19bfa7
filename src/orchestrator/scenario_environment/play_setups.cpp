/*
 * Holds the play setups as constant tables and turns the rows a caller passes in into JSON.
 * Connection ids tie the tables together: a headset row lists ids, and each id has exactly one row
 * in the tool table, which gives its page and check. The builders take spans instead of reading
 * the tables themselves, so a whole table or a part of one can be passed. Filtering by game is a
 * separate step that no builder applies. The tables never change once built, so calls may come in
 * any order.
 */
#include "orchestrator/scenario_environment/play_setups.hpp"

#include <array>
#include <string>

#include "common/codec_io.hpp"

namespace kiv::orchestrator {
namespace {

using C = PlayConnectionId;
using D = PlayDeviceId;

// The order here is the order of the game catalogue. A new game needs an entry here to be listed
// and a case in `play_platform_name` to get its name.
constexpr std::array<PlayPlatformId, 3> kPlatforms = {PlayPlatformId::Vrchat, PlayPlatformId::Chilloutvr,
                                                      PlayPlatformId::Reborn};

// Each of these two pages serves two rows of the tool table, so an edit here changes both.
constexpr std::string_view kSteamVrStorePage = "https://store.steampowered.com/app/250820/";
constexpr std::string_view kMetaSetupPage = "https://www.meta.com/quest/setup/";

}  // namespace

std::string_view play_platform_name(PlayPlatformId platform) {
  switch (platform) {
    case PlayPlatformId::Vrchat: return "VRChat";
    case PlayPlatformId::Chilloutvr: return "ChilloutVR";
    case PlayPlatformId::Reborn: return "Reborn";
  }
  // Reached only by a value outside the cases above; the switch has no default, so a compiler can
  // warn about an enumerator left out.
  return "";
}

// The span points at static storage, so it stays valid for the whole run.
std::span<const PlayPlatformId> play_platform_table() { return kPlatforms; }

// Built once, on the first call, which C++ makes thread-safe; callers share the one table by
// reference. In this table a store is set on exactly the rows that list `Standalone`.
const std::vector<PlayDeviceEntry>& headset_table() {
  static const std::vector<PlayDeviceEntry> table = {
      {"", {}, D::Pc, std::nullopt, false},
      {"PICO", {C::PicoConnect, C::SteamLink, C::VirtualDesktop, C::Alvr, C::Standalone}, D::Pico,
       HeadsetStore::Pico, false},
      {"Meta Quest", {C::QuestLink, C::SteamLink, C::VirtualDesktop, C::Alvr, C::Standalone}, D::Quest,
       HeadsetStore::Meta, false},
      {"Steam Frame", {C::SteamFrame}, D::SteamFrame, std::nullopt, false},
      {"", {C::ViveHub, C::SteamLink, C::VirtualDesktop, C::Alvr, C::Standalone}, D::ViveStandalone,
       HeadsetStore::Viveport, false},
      {"", {C::SteamvrDirect}, D::ViveWired, std::nullopt, false},
      {"Valve Index", {C::SteamvrDirect}, D::Index, std::nullopt, false},
      {"PS VR2", {C::Psvr2App}, D::Psvr2, std::nullopt, false},
      {"Bigscreen Beyond", {C::BigscreenDriver}, D::Bigscreen, std::nullopt, true},
      {"Pimax", {C::PimaxPlay}, D::Pimax, std::nullopt, true},
      {"Varjo", {C::VarjoBase}, D::Varjo, std::nullopt, true},
      {"MeganeX", {C::MeganexConfigurator}, D::Meganex, std::nullopt, true},
      {"Oculus Rift S", {C::RiftApp}, D::RiftS, std::nullopt, true},
      {"Windows MR", {C::WmrSteamvr}, D::Wmr, std::nullopt, true},
      {"", {C::SteamvrOther}, D::OtherHeadset, std::nullopt, true},
  };
  return table;
}

// Rows are told apart by id, not by name or check: three rows are named "SteamVR" and two share
// "oculus_runtime". An id added to a headset row needs a row here too, or a lookup by that id
// finds nothing.
const std::vector<PlayConnectionEntry>& play_tool_table() {
  static const std::vector<PlayConnectionEntry> table = {
      {"PICO Connect", "https://www.picoxr.com/", "pico_runtime", C::PicoConnect},
      {"", "https://wiki.vrchat.com/wiki/Getting_Started", std::nullopt, C::Standalone},
      {"Quest Link / Air Link", kMetaSetupPage, "oculus_runtime", C::QuestLink},
      {"Steam Link", "https://help.steampowered.com/en/faqs/view/0E2C-406B-9135-38A4", std::nullopt,
       C::SteamLink},
      {"Virtual Desktop", "https://www.vrdesktop.net/", "virtual_desktop", C::VirtualDesktop},
      {"ALVR", "https://github.com/alvr-org/ALVR", "alvr", C::Alvr},
      {"SteamVR", "https://store.steampowered.com/hardware/steamframe", "steamvr", C::SteamFrame},
      {"VIVE Hub", "https://www.vive.com/us/vive-hub/download/", "vive_runtime", C::ViveHub},
      {"SteamVR", kSteamVrStorePage, "steamvr", C::SteamvrDirect},
      {"PlayStation VR2 App", "https://www.playstation.com/en-us/support/hardware/pc-prepare-ps-vr2/",
       "psvr2", C::Psvr2App},
      {"Bigscreen Beyond Utility", "https://www.bigscreenvr.com/mybeyond/", "bigscreen_beyond",
       C::BigscreenDriver},
      {"Pimax Play", "https://pimax.com/support/downloads", "pimax_runtime", C::PimaxPlay},
      {"Varjo Base", "https://support.varjo.com/hc/en-us/downloads", "varjo_runtime", C::VarjoBase},
      {"MeganeX Configurator", "https://docs.shiftall.net/meganex8k-manual-en", std::nullopt,
       C::MeganexConfigurator},
      {"Meta Horizon Link", kMetaSetupPage, "oculus_runtime", C::RiftApp},
      {"Windows Mixed Reality for SteamVR", "https://store.steampowered.com/app/719950/", std::nullopt,
       C::WmrSteamvr},
      {"SteamVR", kSteamVrStorePage, "steamvr", C::SteamvrOther},
  };
  return table;
}

// Starting from an explicit array makes an empty span give [] and not null.
json::Value build_play_platform_catalogue_json(std::span<const PlayPlatformId> platforms) {
  json::Value out = json::Value::array();
  for (PlayPlatformId platform : platforms) {
    json::Value row = json::Value::object();
    row["id"] = json::to_value(platform);
    row["name"] = std::string(play_platform_name(platform));
    out.push_back(std::move(row));
  }
  return out;
}

// Lists a row's connections unfiltered, so "standalone" appears whatever the game;
// `select_connections_for_platform` narrows them.
json::Value build_headset_catalogue_json(std::span<const PlayDeviceEntry> devices) {
  json::Value out = json::Value::array();
  for (const PlayDeviceEntry& device : devices) {
    json::Value row = json::Value::object();
    row["id"] = json::to_value(device.id);
    row["name"] = std::string(device.name);
    // Also set for a row without connections: the `Pc` row gets an empty array, not an absent key.
    json::Value connections = json::Value::array();
    for (PlayConnectionId c : device.connections) connections.push_back(json::to_value(c));
    row["connections"] = std::move(connections);
    // An absent key stands for "no store", and likewise for "not other" below; readers must not
    // expect null or false.
    if (device.store) row["store"] = json::to_value(*device.store);
    if (device.other) row["other"] = true;
    out.push_back(std::move(row));
  }
  return out;
}

json::Value build_play_tool_catalogue_json(std::span<const PlayConnectionEntry> connections) {
  json::Value out = json::Value::array();
  for (const PlayConnectionEntry& connection : connections) {
    json::Value row = json::Value::object();
    row["id"] = json::to_value(connection.id);
    row["name"] = std::string(connection.name);
    // Unlike the headset's "store", this key is present in every row. Both branches are spelled as
    // JSON values because the conditional needs one common type.
    row["component"] = connection.component ? json::Value(std::string(*connection.component)) : json::Value();
    row["url"] = std::string(connection.url);
    out.push_back(std::move(row));
  }
  return out;
}

// Keeps the input order. PICO's five connections stay five for `Vrchat` and become four for
// `Reborn`; a list holding only `Standalone` becomes empty for `Reborn`, so callers must cope with
// an empty result.
std::vector<PlayConnectionId> select_connections_for_platform(std::span<const PlayConnectionId> connections,
                                                              PlayPlatformId platform) {
  std::vector<PlayConnectionId> out;
  for (const PlayConnectionId connection : connections) {
    if (connection == PlayConnectionId::Standalone && platform != PlayPlatformId::Vrchat) continue;
    out.push_back(connection);
  }
  return out;
}

}  // namespace kiv::orchestrator
