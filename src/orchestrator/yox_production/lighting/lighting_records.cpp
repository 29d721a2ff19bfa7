/*
 * Maps the lighting records to JSON through one constant table per type, pairing each key with a
 * struct member. The macros at the end attach the tables to the codecs declared in the header, so
 * other code converts the records without seeing the tables.
 */
#include "orchestrator/yox_production/lighting/lighting_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kLightingLimits = json::record<LightingLimits>(
    "LightingLimits", Unknown::Refuse,
    field("min", &LightingLimits::min),
    field("max", &LightingLimits::max));

// The key is "sourceId" while the member is `source_id`; both limit pairs nest as objects in the
// LightingLimits form.
constexpr auto kLightingEntry = json::record<LightingEntry>(
    "LightingEntry", Unknown::Refuse,
    field("material", &LightingEntry::material),
    field("sourceId", &LightingEntry::source_id),
    field("current", &LightingEntry::current),
    field("proposed", &LightingEntry::proposed));

constexpr auto kLightingSkip = json::record<LightingSkip>(
    "LightingSkip", Unknown::Refuse,
    field("material", &LightingSkip::material),
    field("reason", &LightingSkip::reason));

// Read back from stored revisions, so renaming a key here would make existing records unreadable.
constexpr auto kMaterialLighting = json::record<MaterialLighting>(
    "MaterialLighting", Unknown::Refuse,
    field("material", &MaterialLighting::material),
    field("min", &MaterialLighting::min),
    field("max", &MaterialLighting::max));

}  // namespace

KIV_JSON_RECORD(LightingLimits, kLightingLimits)
KIV_JSON_RECORD(LightingEntry, kLightingEntry)
KIV_JSON_RECORD(LightingSkip, kLightingSkip)
KIV_JSON_RECORD(MaterialLighting, kMaterialLighting)

}  // namespace kiv::orchestrator
