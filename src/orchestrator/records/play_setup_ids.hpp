// The identifiers of a play setup: the game, the headset and the program
// that connects the headset to the PC, and the app store of a standalone
// headset. Their value names are kebab-case.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/codec.hpp"

namespace kiv::orchestrator {

enum class PlayPlatformId : std::uint8_t { Vrchat, Chilloutvr, Reborn };
KIV_JSON_CODEC(PlayPlatformId);
std::string_view to_string(PlayPlatformId value);

enum class PlayDeviceId : std::uint8_t {
  Pc, Pico, Quest, SteamFrame, ViveStandalone, ViveWired, Index, Psvr2, Bigscreen, Pimax, Varjo,
  Meganex, RiftS, Wmr, OtherHeadset,
};
KIV_JSON_CODEC(PlayDeviceId);
std::string_view to_string(PlayDeviceId value);

enum class PlayConnectionId : std::uint8_t {
  PicoConnect, Standalone, QuestLink, SteamLink, VirtualDesktop, Alvr, SteamFrame, ViveHub,
  SteamvrDirect, Psvr2App, BigscreenDriver, PimaxPlay, VarjoBase, MeganexConfigurator, RiftApp,
  WmrSteamvr, SteamvrOther,
};
KIV_JSON_CODEC(PlayConnectionId);
std::string_view to_string(PlayConnectionId value);

enum class HeadsetStore : std::uint8_t { Pico, Meta, Viveport };
KIV_JSON_CODEC(HeadsetStore);
std::string_view to_string(HeadsetStore value);

}  // namespace kiv::orchestrator
