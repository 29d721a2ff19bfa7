#include "provider-host/params/scenario_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::scenario {

using json::field;

namespace {
constexpr auto kScenarioSopParams = json::record<ScenarioSopParams>(
    "ScenarioSopParams", json::Unknown::Refuse,
    field("scenario", &ScenarioSopParams::scenario),
    field("connection", &ScenarioSopParams::connection));
}  // namespace

KIV_JSON_RECORD(ScenarioSopParams, kScenarioSopParams)

}  // namespace kiv::provider_host::scenario
