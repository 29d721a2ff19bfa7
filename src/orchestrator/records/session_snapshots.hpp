// The snapshots that the front end polls while the user plays: the play
// session started through Steam, the game's main window, and the companion
// tools started through Steam or installed from their own installers. Each
// carries the time of its observation in "capturedAt"; absent optional
// members are written as null, never left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kPlaySnapshotSchema = "kiv.play-session/v0.2";
inline constexpr std::string_view kGameWindowObservationSchema = "kiv.game-window-observe/v0.1";
inline constexpr std::string_view kToolSnapshotSchema = "kiv.external-tool/v0.4";
inline constexpr std::string_view kInstallerToolSnapshotSchema = "kiv.installer-tool/v0.1";

// One piece of software a play route needs: its presence text, whether its
// process runs, and whether the session started that process.
struct SoftwareFact {
  std::string component;
  std::string presence;
  bool running = false;
  bool owned = false;

  bool operator==(const SoftwareFact&) const = default;
};
KIV_JSON_CODEC(SoftwareFact);

// The play session of one route. "state" and "issue" are the play-session
// service's texts; "canStop" says whether a session of the route exists.
struct PlaySnapshot {
  std::string schema_version{kPlaySnapshotSchema};
  std::string captured_at;
  NetworkRoute route = NetworkRoute::DesktopPlay;
  std::string state;
  bool can_stop = false;
  std::optional<std::string> issue;
  std::vector<SoftwareFact> software;

  bool operator==(const PlaySnapshot&) const = default;
};
KIV_JSON_CODEC(PlaySnapshot);

// Whether the game's main window was found: no game process, a game process
// without a usable window, or a window.
enum class GameWindowState : std::uint8_t { Absent, Waiting, Ready };
KIV_JSON_CODEC(GameWindowState);
std::string_view to_string(GameWindowState value);

// A window rectangle in physical pixels; left and top may be negative on a
// monitor left of or above the primary one.
struct RectPhysical {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const RectPhysical&) const = default;
};
KIV_JSON_CODEC(RectPhysical);

struct GameWindowFacts {
  // "<process id>:<window handle>", both in decimal.
  std::string session_id;
  RectPhysical rect_physical;
  bool minimized = false;
  bool foreground = false;

  bool operator==(const GameWindowFacts&) const = default;
};
KIV_JSON_CODEC(GameWindowFacts);

struct GameWindowObservationV01 {
  std::string schema_version{kGameWindowObservationSchema};
  std::string captured_at;
  GameWindowState state = GameWindowState::Absent;
  std::optional<GameWindowFacts> window;  // present exactly when "ready"

  bool operator==(const GameWindowObservationV01&) const = default;
};
KIV_JSON_CODEC(GameWindowObservationV01);

// A companion tool started through Steam.
struct ToolSnapshot {
  std::string schema_version{kToolSnapshotSchema};
  std::string tool_id;
  std::string captured_at;
  std::string presence;
  bool steam_ready = false;
  std::optional<std::string> build_id;
  bool running = false;
  bool can_stop = false;
  std::string activity;
  std::optional<std::string> issue;

  bool operator==(const ToolSnapshot&) const = default;
};
KIV_JSON_CODEC(ToolSnapshot);

// A companion tool installed from its own installer.
struct InstallerToolSnapshot {
  std::string schema_version{kInstallerToolSnapshotSchema};
  std::string tool_id;
  std::string captured_at;
  std::string presence;
  std::optional<std::string> location;
  std::optional<std::string> version;
  bool running = false;
  bool can_stop = false;
  std::string activity;
  std::optional<std::string> issue;

  bool operator==(const InstallerToolSnapshot&) const = default;
};
KIV_JSON_CODEC(InstallerToolSnapshot);

}  // namespace kiv::orchestrator
