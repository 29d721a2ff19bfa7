// Parameters of the "plan.", "record." and "inspection." methods that name
// one plan, build or inspection: the one member is required; the object
// form only.
#pragma once

#include <string>

#include "common/codec.hpp"

namespace kiv::provider_host::plan {

// {"planId"}: "plan.get", "plan.approve" and "job.execute". Other members
// are ignored.
struct PlanIdParams {
  std::string plan_id;

  bool operator==(const PlanIdParams&) const = default;
};
KIV_JSON_CODEC(PlanIdParams);

// {"buildId"}: "record.get". Other members are ignored.
struct BuildIdParams {
  std::string build_id;

  bool operator==(const BuildIdParams&) const = default;
};
KIV_JSON_CODEC(BuildIdParams);

// {"inspectionId"} and nothing else: "inspection.get".
struct InspectionIdParams {
  std::string inspection_id;

  bool operator==(const InspectionIdParams&) const = default;
};
KIV_JSON_CODEC(InspectionIdParams);

}  // namespace kiv::provider_host::plan
