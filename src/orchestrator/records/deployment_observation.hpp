// What a deployment check saw of one requested software component.
#pragma once

#include <optional>
#include <string>

#include "orchestrator/records/deployment_records.hpp"

namespace kiv::orchestrator {

struct DeploymentObservation {
  std::string component;
  DeploymentReason presence = DeploymentReason::DetectionFailed;  // verified, missing, unsuitable, detection_failed
  std::optional<std::string> location;
  std::optional<std::string> version;

  bool operator==(const DeploymentObservation&) const = default;
};

}  // namespace kiv::orchestrator
