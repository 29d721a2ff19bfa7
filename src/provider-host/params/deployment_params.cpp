#include "provider-host/params/deployment_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::deployment {

using json::field;

namespace {
constexpr auto kPlanParams = json::record<PlanParams>(
    "PlanParams", json::Unknown::Refuse, field("intent", &PlanParams::intent));
constexpr auto kExecuteParams = json::record<ExecuteParams>(
    "ExecuteParams", json::Unknown::Refuse,
    field("intent", &ExecuteParams::intent),
    field("confirmedDigest", &ExecuteParams::confirmed_digest));
}  // namespace

KIV_JSON_RECORD(PlanParams, kPlanParams)
KIV_JSON_RECORD(ExecuteParams, kExecuteParams)

}  // namespace kiv::provider_host::deployment
