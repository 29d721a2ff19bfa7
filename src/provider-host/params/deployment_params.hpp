// Parameters of "environment.planDeployment" and
// "environment.executeDeployment". Every member is required and unknown
// members are refused; an array of the members in order is accepted in
// place of the object.
#pragma once

#include <string>

#include "common/codec.hpp"
#include "orchestrator/records/deployment_records.hpp"

namespace kiv::provider_host::deployment {

// {"intent": DeploymentIntent}
struct PlanParams {
  orchestrator::DeploymentIntent intent;

  bool operator==(const PlanParams&) const = default;
};
KIV_JSON_CODEC(PlanParams);

// {"intent": DeploymentIntent, "confirmedDigest": text}
struct ExecuteParams {
  orchestrator::DeploymentIntent intent;
  std::string confirmed_digest;

  bool operator==(const ExecuteParams&) const = default;
};
KIV_JSON_CODEC(ExecuteParams);

}  // namespace kiv::provider_host::deployment
