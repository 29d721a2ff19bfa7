#include "provider-host/params/plan_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::plan {

using json::field;

namespace {
constexpr auto kPlanIdParams =
    json::record<PlanIdParams>("PlanIdParams", json::Unknown::Ignore, field("planId", &PlanIdParams::plan_id))
        .objects_only();
constexpr auto kBuildIdParams =
    json::record<BuildIdParams>("BuildIdParams", json::Unknown::Ignore, field("buildId", &BuildIdParams::build_id))
        .objects_only();
constexpr auto kInspectionIdParams =
    json::record<InspectionIdParams>("InspectionIdParams", json::Unknown::Refuse,
                                     field("inspectionId", &InspectionIdParams::inspection_id))
        .objects_only();
}  // namespace

KIV_JSON_RECORD(PlanIdParams, kPlanIdParams)
KIV_JSON_RECORD(BuildIdParams, kBuildIdParams)
KIV_JSON_RECORD(InspectionIdParams, kInspectionIdParams)

}  // namespace kiv::provider_host::plan
