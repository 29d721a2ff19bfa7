// The software a play route needs, as observed at one moment: for each
// component of the route, its presence and the executable that represents it
// (the Steam client, the game, the SteamVR monitor, PICO Connect).
//
//   route           components, in the order they are brought up
//   "desktop_play"  "steam", "vrchat"
//   "pico_pcvr"     "steam", "pico_runtime", "steamvr", "vrchat"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/environment_check_item.hpp"

namespace kiv::project_manager {

using orchestrator::NetworkRoute;

// "verified": found and its executable is an existing file; "unusable":
// found, but without an executable path or with none on disk; "missing";
// "unknown" (the observation could not tell).
enum class ComponentPresence : std::uint8_t { Verified, Unusable, Missing, Unknown };
std::string_view to_string(ComponentPresence presence);

struct RouteComponent {
  // The component's program file; always present when verified.
  std::optional<std::string> executable;
  std::string component;
  ComponentPresence presence = ComponentPresence::Unknown;

  bool operator==(const RouteComponent&) const = default;
};

// The route's component ids in route order.
std::span<const std::string_view> route_component_ids(NetworkRoute route);

// Whether the component's executable below the found path `found` is an
// existing file that is not a folder: "steam.exe" in it for "steam", the
// path itself for "vrchat" and "unity_hub", "bin/win64/vrmonitor.exe" in it
// for "steamvr", "PICO Connect.exe" in it for "pico_runtime"; false for any
// other id.
bool component_executable_is_file(std::string_view component, std::string_view found);

// The component `component` as the software facts of environment observation
// show it. Its evidence is the fact's "exe", else "path", else "root" text.
// Without evidence it is "unusable" when present, else "missing" or
// "unknown"; with evidence it is "verified" when present and its executable
// is a file, "unusable" when present but not, else "missing" or "unknown".
// The executable path is derived from the evidence for "steam", "vrchat",
// "steamvr" and "pico_runtime" (as in `component_executable_is_file`); a
// component without a fact is "unknown".
RouteComponent derive_route_component(std::string_view component,
                                      std::span<const orchestrator::EnvironmentCheckItemV1> facts);

// The route's components in route order, from a fresh observation of the
// machine's software.
std::vector<RouteComponent> observe_route_components(const orchestrator::EnvironmentDefaults& defaults,
                                                     NetworkRoute route);

}  // namespace kiv::project_manager
