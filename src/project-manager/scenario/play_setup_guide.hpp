// The play setup guide: the step-by-step procedure for one play setup
// (game, device, connection), with how the setup is launched, the software
// it needs, who performs each step, how each is verified and what to do
// when it fails, and the reference pages. Built from the constant play setup
// catalogue only: it observes nothing on the machine and starts nothing.
//
// Also here: the parts of the catalogue that only the guide reads (each
// game's Steam app id and store page, the headset stores' display names)
// and the guide's records with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/scenario_environment/play_setups.hpp"
#include "project-manager/scenario/play_setup.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kPlaySetupGuideSchemaVersion = "kiv.scenario-environment/v0.2";

// Who carries out a guide step: "kiv" is the system itself (the only
// automatic steps), "player" the user alone, "open" a user step that installs
// or opens software whose presence the system can check by a component id.
enum class PlaySopActor : std::uint8_t { Kiv, Open, Player };
KIV_JSON_CODEC(PlaySopActor);
std::string_view to_string(PlaySopActor value);

enum class PlayEngineKind : std::uint8_t { Route, Tool, Headset };
KIV_JSON_CODEC(PlayEngineKind);

// How a setup is launched, tagged by "kind": {"kind":"route","route":...}
// (a play route of the play sessions), {"kind":"tool","toolId":...} (the
// game's row of the Steam tool table, keyed by the platform id) or
// {"kind":"headset"} alone (started on the headset itself). Members that do
// not belong to the kind are left out.
struct PlayEngine {
  PlayEngineKind kind = PlayEngineKind::Headset;
  std::optional<orchestrator::NetworkRoute> route;
  std::optional<std::string> tool_id;

  static PlayEngine of_route(orchestrator::NetworkRoute route) { return {PlayEngineKind::Route, route, std::nullopt}; }
  static PlayEngine of_tool(std::string tool_id) { return {PlayEngineKind::Tool, std::nullopt, std::move(tool_id)}; }
  static PlayEngine headset() { return {}; }

  bool operator==(const PlayEngine&) const = default;
};
KIV_JSON_CODEC(PlayEngine);

// One step of a guide. "automatic" is true exactly when the actor is "kiv";
// build steps with `new_play_sop_step` so that the two never disagree.
struct PlaySopStepV02 {
  std::string id;
  PlaySopActor actor = PlaySopActor::Player;
  std::string title;
  std::string explanation;
  std::string expected_result;
  bool automatic = false;
  std::string verification;
  std::string on_failure;

  bool operator==(const PlaySopStepV02&) const = default;
};
KIV_JSON_CODEC(PlaySopStepV02);

PlaySopStepV02 new_play_sop_step(std::string id, PlaySopActor actor, std::string title, std::string explanation,
                                 std::string expected_result, std::string verification, std::string on_failure);

// The procedure versions; "connection" is written as null when the
// selection has none.
struct PlaySopVersions {
  std::string platform;
  std::string device;
  std::optional<std::string> connection;

  bool operator==(const PlaySopVersions&) const = default;
};
KIV_JSON_CODEC(PlaySopVersions);

// When and against what the procedure was last verified ("date" is
// year-month-day).
struct PlaySopVerification {
  std::string date;
  std::string environment;
  std::vector<std::string> software_versions;

  bool operator==(const PlaySopVerification&) const = default;
};
KIV_JSON_CODEC(PlaySopVerification);

struct PlaySopSource {
  std::string label;
  std::string url;

  bool operator==(const PlaySopSource&) const = default;
};
KIV_JSON_CODEC(PlaySopSource);

// A game of the platform catalogue beside its display name
// (`orchestrator::play_platform_name`): its Steam app id and the path of its
// page on the Steam store.
struct PlayPlatformEntry {
  orchestrator::PlayPlatformId id;
  std::string_view steam_app_id;
  std::string_view store_page_path;
};

// Catalogue lookups, total over their enumerations.
const PlayPlatformEntry& play_platform_entry(orchestrator::PlayPlatformId platform);
const orchestrator::PlayDeviceEntry& play_device_entry(orchestrator::PlayDeviceId device);
const orchestrator::PlayConnectionEntry& play_connection_entry(orchestrator::PlayConnectionId connection);
std::string_view headset_store_name(orchestrator::HeadsetStore store);

// The full address of the game's page on the Steam store.
std::string play_platform_store_url(orchestrator::PlayPlatformId platform);

// How the selection is launched: a standalone headset, VRChat's desktop and
// PICO play routes, or the game as a Steam tool. First match wins.
PlayEngine select_scenario_play_route(const PlaySetupSelection& selection);

// The component ids the selection needs, in ascending byte order without
// duplicates; empty for a standalone headset.
std::vector<std::string> collect_play_setup_requirements(const PlaySetupSelection& selection);

// The guide document ("kiv.scenario-environment/v0.2"), or
// "kiv.scenario.invalid_params" when the selection is not a play setup of
// the catalogue. Pure.
Result<json::Value, std::string> build_scenario_guide(const PlaySetupSelection& selection);

}  // namespace kiv::project_manager
