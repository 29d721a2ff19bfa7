/*
 * Maps four record types to JSON through constant tables that pair each key with a member, and
 * then hands each table to the macro that ties it to its type.
 */
#include "orchestrator/yox_production/lines/line_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// The quoted keys are the JSON format: a C++ member can be renamed freely, but a changed key no
// longer matches JSON written before.
constexpr auto kPreparedSource = json::record<PreparedSource>(
    "PreparedSource", Unknown::Ignore,
    field("sourceId", &PreparedSource::source_id),
    field("role", &PreparedSource::role),
    field("name", &PreparedSource::name),
    field("itemName", &PreparedSource::item_name),
    field("sha256", &PreparedSource::sha256),
    field("assetPaths", &PreparedSource::asset_paths));

constexpr auto kSourceSnapshot = json::record<SourceSnapshot>(
    "SourceSnapshot", Unknown::Ignore,
    field("choices", &SourceSnapshot::choices),
    field("sources", &SourceSnapshot::sources));

// Both times are marked as defaulted; the duration code skips steps that lack either one.
constexpr auto kProductionStep = json::record<ProductionStep>(
    "ProductionStep", Unknown::Ignore,
    field("key", &ProductionStep::key),
    field("name", &ProductionStep::name),
    field("state", &ProductionStep::state),
    field("detail", &ProductionStep::detail),
    field("startedAt", &ProductionStep::started_at).defaulted(),
    field("endedAt", &ProductionStep::ended_at).defaulted());

// Unlike the step times, these two optional fields are also marked to be omitted when absent.
constexpr auto kOptimizerState = json::record<OptimizerState>(
    "OptimizerState", Unknown::Ignore,
    field("enabled", &OptimizerState::enabled),
    field("packageVersion", &OptimizerState::package_version).defaulted().omit_when_absent(),
    field("report", &OptimizerState::report).defaulted().omit_when_absent());

}  // namespace

// The tables have internal linkage, so these lines must stay in this source file, below the
// definitions.
KIV_JSON_RECORD(PreparedSource, kPreparedSource)
KIV_JSON_RECORD(SourceSnapshot, kSourceSnapshot)
KIV_JSON_RECORD(ProductionStep, kProductionStep)
KIV_JSON_RECORD(OptimizerState, kOptimizerState)

}  // namespace kiv::orchestrator
