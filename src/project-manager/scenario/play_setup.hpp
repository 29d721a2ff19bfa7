// A play setup: which social VR game, on which device, through which
// connection program. The front end names one in the "selection" of a guide
// request; the guide repeats it. The identifiers are kebab-case texts,
// matched exactly (no case folding, no aliases); "steam-frame" is both a
// device and a connection, each vocabulary being read on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/codec.hpp"

namespace kiv::project_manager {

enum class PlayPlatformId : std::uint8_t { Vrchat, Chilloutvr, Reborn };
KIV_JSON_CODEC(PlayPlatformId);
std::string_view to_string(PlayPlatformId value);

enum class PlayDeviceId : std::uint8_t {
  Pc,
  Pico,
  Quest,
  SteamFrame,
  ViveStandalone,
  ViveWired,
  Index,
  Psvr2,
  Bigscreen,
  Pimax,
  Varjo,
  Meganex,
  RiftS,
  Wmr,
  OtherHeadset,
};
KIV_JSON_CODEC(PlayDeviceId);
std::string_view to_string(PlayDeviceId value);

enum class PlayConnectionId : std::uint8_t {
  PicoConnect,
  Standalone,
  QuestLink,
  SteamLink,
  VirtualDesktop,
  Alvr,
  SteamFrame,
  ViveHub,
  SteamvrDirect,
  Psvr2App,
  BigscreenDriver,
  PimaxPlay,
  VarjoBase,
  MeganexConfigurator,
  RiftApp,
  WmrSteamvr,
  SteamvrOther,
};
KIV_JSON_CODEC(PlayConnectionId);
std::string_view to_string(PlayConnectionId value);

// Read from an object (unknown keys refused; "connection" may be missing or
// null) or from an array of exactly three values, the third possibly null.
// Written with "connection": null when there is none.
struct PlaySetupSelection {
  PlayPlatformId platform = PlayPlatformId::Vrchat;
  PlayDeviceId device = PlayDeviceId::Pc;
  std::optional<PlayConnectionId> connection;

  bool operator==(const PlaySetupSelection&) const = default;
};
KIV_JSON_CODEC(PlaySetupSelection);

}  // namespace kiv::project_manager
