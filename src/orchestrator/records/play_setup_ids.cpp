#include "orchestrator/records/play_setup_ids.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

namespace {

constexpr auto kPlayPlatformId =
    json::enumeration<PlayPlatformId>("PlayPlatformId", "vrchat", "chilloutvr", "reborn");
constexpr auto kPlayDeviceId = json::enumeration<PlayDeviceId>(
    "PlayDeviceId", "pc", "pico", "quest", "steam-frame", "vive-standalone", "vive-wired", "index",
    "psvr2", "bigscreen", "pimax", "varjo", "meganex", "rift-s", "wmr", "other-headset");
constexpr auto kPlayConnectionId = json::enumeration<PlayConnectionId>(
    "PlayConnectionId", "pico-connect", "standalone", "quest-link", "steam-link", "virtual-desktop",
    "alvr", "steam-frame", "vive-hub", "steamvr-direct", "psvr2-app", "bigscreen-driver",
    "pimax-play", "varjo-base", "meganex-configurator", "rift-app", "wmr-steamvr", "steamvr-other");
constexpr auto kHeadsetStore = json::enumeration<HeadsetStore>("HeadsetStore", "pico", "meta", "viveport");

}  // namespace

KIV_JSON_ENUM(PlayPlatformId, kPlayPlatformId)
KIV_JSON_ENUM(PlayDeviceId, kPlayDeviceId)
KIV_JSON_ENUM(PlayConnectionId, kPlayConnectionId)
KIV_JSON_ENUM(HeadsetStore, kHeadsetStore)

std::string_view to_string(PlayPlatformId value) { return json::wire_name(value, kPlayPlatformId); }
std::string_view to_string(PlayDeviceId value) { return json::wire_name(value, kPlayDeviceId); }
std::string_view to_string(PlayConnectionId value) { return json::wire_name(value, kPlayConnectionId); }
std::string_view to_string(HeadsetStore value) { return json::wire_name(value, kHeadsetStore); }

}  // namespace kiv::orchestrator
