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
#include "orchestrator/records/play_setup_ids.hpp"

namespace kiv::project_manager {

using orchestrator::PlayConnectionId;
using orchestrator::PlayDeviceId;
using orchestrator::PlayPlatformId;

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
