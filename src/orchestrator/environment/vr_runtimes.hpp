// Which PC VR software is installed: SteamVR, the active OpenXR runtime, the
// headset makers' runtimes, the streaming tools and the Steam applications
// some headsets need. Only the registry and the file system are looked at;
// no runtime is started or asked.
#pragma once

#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/environment_check_item.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kOpenXrRegistryKey = R"(SOFTWARE\Khronos\OpenXR\1)";
inline constexpr std::string_view kOpenXrRegistryValue = "ActiveRuntime";

// "openxr_runtime": the manifest named by "ActiveRuntime" (the machine's
// value, else the user's) and its "/runtime/name".
EnvironmentCheckItemV1 observe_openxr_runtime(const EnvironmentDefaults& defaults);

// "alvr": an ALVR install folder, else an ALVR driver registered in
// SteamVR's runtime path file.
EnvironmentCheckItemV1 observe_alvr(const EnvironmentDefaults& defaults);

// The twelve VR items of the play zone, "steamvr" to "hp_omnicept", in order.
std::vector<EnvironmentCheckItemV1> observe_vr_runtimes(const EnvironmentDefaults& defaults);

}  // namespace kiv::orchestrator
