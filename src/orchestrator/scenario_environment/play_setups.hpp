// The fixed catalogues of play setups the front end offers: the games, the
// headsets with the connections each supports, and the connection programs
// with the environment check each relies on and a web page about it. Each
// catalogue turns into a JSON array of objects, one per row in table order.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/records/play_setup_ids.hpp"

namespace kiv::orchestrator {

struct PlayDeviceEntry {
  std::string_view name;  // may be empty
  std::vector<PlayConnectionId> connections;
  PlayDeviceId id;
  std::optional<HeadsetStore> store;
  bool other = false;
};

struct PlayConnectionEntry {
  std::string_view name;  // may be empty
  std::string_view url;
  std::optional<std::string_view> component;  // check id of the environment snapshot
  PlayConnectionId id;
};

// The display name of a game.
std::string_view play_platform_name(PlayPlatformId platform);

// The tables, in catalogue order.
std::span<const PlayPlatformId> play_platform_table();
const std::vector<PlayDeviceEntry>& headset_table();
const std::vector<PlayConnectionEntry>& play_tool_table();

// [{"id", "name"}, ...]
json::Value build_play_platform_catalogue_json(std::span<const PlayPlatformId> platforms);
// [{"id", "name", "connections", "store" (only with a store), "other": true (only when set)}, ...]
json::Value build_headset_catalogue_json(std::span<const PlayDeviceEntry> devices);
// [{"id", "name", "component" (text or null), "url"}, ...]
json::Value build_play_tool_catalogue_json(std::span<const PlayConnectionEntry> connections);

// The device's connections usable with `platform`: "standalone" only with
// VRChat; the others always, duplicates kept.
std::vector<PlayConnectionId> select_connections_for_platform(std::span<const PlayConnectionId> connections,
                                                              PlayPlatformId platform);

}  // namespace kiv::orchestrator
