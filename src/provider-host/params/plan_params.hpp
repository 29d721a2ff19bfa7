// Parameters of the "plan." and "record." methods that name one plan or one
// build: the one member is required, other members are ignored; the object
// form only.
#pragma once

#include <string>

#include "common/codec.hpp"

namespace kiv::provider_host::plan {

// {"planId"}: "plan.get", "plan.approve" and "job.execute".
struct PlanIdParams {
  std::string plan_id;

  bool operator==(const PlanIdParams&) const = default;
};
KIV_JSON_CODEC(PlanIdParams);

// {"buildId"}: "record.get".
struct BuildIdParams {
  std::string build_id;

  bool operator==(const BuildIdParams&) const = default;
};
KIV_JSON_CODEC(BuildIdParams);

}  // namespace kiv::provider_host::plan
