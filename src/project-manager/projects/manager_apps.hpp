// Whether the applications users manage Unity and VRChat projects with are
// installed, and where their executables are: Unity Hub (from the software
// component observation), the VRChat Creator Companion and ALCOM (from known
// install folders and the registry's App Paths and uninstall entries).
// Only looks; never fails.
#pragma once

#include <optional>
#include <vector>

#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "orchestrator/records/environment_records.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::project_manager {

// The first component named "unity_hub", or none.
std::optional<orchestrator::EnvironmentCheckItemV1> find_unity_hub_component(
    const std::vector<orchestrator::EnvironmentCheckItemV1>& components);

// The three applications, in the order unity_hub, vcc, alcom. "LOCALAPPDATA"
// and "ProgramFiles" are read through `env`; "capturedAt" is read from
// `clock` after all probing.
orchestrator::ManagerApps detect_manager_apps(
    const orchestrator::EnvironmentDefaults& defaults, const orchestrator::Clock& clock,
    const orchestrator::EnvironmentReader& env = orchestrator::process_environment());

}  // namespace kiv::project_manager
