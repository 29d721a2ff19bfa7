// The environment snapshot: every check of the machine, observed anew on
// each call, in a fixed order (18 play items, then 5 create items), and the
// time of the observation. "environment.getSnapshot" answers with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orchestrator/environment/creator_tools.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::orchestrator {

// What an observation reads from; built once at start-up and only read.
// Every member is required.
struct EnvironmentObserver {
  EnvironmentDefaults defaults;
  std::shared_ptr<ProcessRunner> process_runner;  // the "vpm" check's command
  std::shared_ptr<const Clock> clock;             // "capturedAt"
  std::shared_ptr<const VccSettingsReader> vcc_settings_reader;
};

struct EnvironmentSnapshot {
  std::vector<EnvironmentCheckItemV1> items;
  std::string captured_at;  // read after the last probe
};

// The items of one zone in their fixed order. Never fails.
std::vector<EnvironmentCheckItemV1> observe_environment_zone(const EnvironmentObserver& observer, CheckZone zone);

// The play items, then the create items, then the time. Never fails.
EnvironmentSnapshot build_environment_snapshot(const EnvironmentObserver& observer);

// {"capturedAt", "items": [check items]}: the part of the
// "environment.getSnapshot" answer that the observation makes.
json::Value environment_snapshot_to_json(const EnvironmentSnapshot& snapshot);

}  // namespace kiv::orchestrator
