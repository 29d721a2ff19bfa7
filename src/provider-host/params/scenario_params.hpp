// The software check scenario request of "environment.getScenarioSop" with
// "schemaVersion" "0.1", read from the "scenario" member of the params.
#pragma once

#include <optional>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::provider_host::scenario {

// {"scenario": purpose, "connection": "usb" | "wifi" | null | missing}.
// Unknown members are refused. The array form has exactly two values, the
// second possibly null.
struct ScenarioSopParams {
  orchestrator::DeploymentPurpose scenario = orchestrator::DeploymentPurpose::DesktopPlay;
  std::optional<orchestrator::ScenarioConnection> connection;

  bool operator==(const ScenarioSopParams&) const = default;
};
KIV_JSON_CODEC(ScenarioSopParams);

}  // namespace kiv::provider_host::scenario
