#include "project-manager/scenario/play_setup.hpp"

#include "common/codec_impl.hpp"

namespace kiv::project_manager {

using json::field;

namespace {

constexpr auto kPlatform =
    json::enumeration<PlayPlatformId>("PlayPlatformId", "vrchat", "chilloutvr", "reborn");
constexpr auto kDevice = json::enumeration<PlayDeviceId>(
    "PlayDeviceId", "pc", "pico", "quest", "steam-frame", "vive-standalone", "vive-wired", "index",
    "psvr2", "bigscreen", "pimax", "varjo", "meganex", "rift-s", "wmr", "other-headset");
constexpr auto kConnection = json::enumeration<PlayConnectionId>(
    "PlayConnectionId", "pico-connect", "standalone", "quest-link", "steam-link",
    "virtual-desktop", "alvr", "steam-frame", "vive-hub", "steamvr-direct", "psvr2-app",
    "bigscreen-driver", "pimax-play", "varjo-base", "meganex-configurator", "rift-app",
    "wmr-steamvr", "steamvr-other");

constexpr auto kSelection = json::record<PlaySetupSelection>(
    "PlaySetupSelection", json::Unknown::Refuse,
    field("platform", &PlaySetupSelection::platform),
    field("device", &PlaySetupSelection::device),
    field("connection", &PlaySetupSelection::connection));

}  // namespace

KIV_JSON_ENUM(PlayPlatformId, kPlatform)
KIV_JSON_ENUM(PlayDeviceId, kDevice)
KIV_JSON_ENUM(PlayConnectionId, kConnection)
KIV_JSON_RECORD(PlaySetupSelection, kSelection)

std::string_view to_string(PlayPlatformId value) { return json::wire_name(value, kPlatform); }
std::string_view to_string(PlayDeviceId value) { return json::wire_name(value, kDevice); }
std::string_view to_string(PlayConnectionId value) { return json::wire_name(value, kConnection); }

}  // namespace kiv::project_manager
