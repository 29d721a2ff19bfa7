#include "orchestrator/records/environment_check_item.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kCheckZone = json::enumeration<CheckZone>("CheckZone", "play", "create");
constexpr auto kCheckPresence =
    json::enumeration<CheckPresence>("CheckPresence", "detected", "not_detected", "detection_failed");

constexpr auto kEnvironmentCheckItemV1 = json::record<EnvironmentCheckItemV1>(
    "EnvironmentCheckItemV1", Unknown::Ignore,
    field("schemaVersion", &EnvironmentCheckItemV1::schema_version),
    field("checkId", &EnvironmentCheckItemV1::check_id),
    field("zone", &EnvironmentCheckItemV1::zone),
    field("presence", &EnvironmentCheckItemV1::presence),
    field("errorCode", &EnvironmentCheckItemV1::error_code),
    field("facts", &EnvironmentCheckItemV1::facts));

}  // namespace

KIV_JSON_ENUM(CheckZone, kCheckZone)
KIV_JSON_ENUM(CheckPresence, kCheckPresence)
KIV_JSON_RECORD(EnvironmentCheckItemV1, kEnvironmentCheckItemV1)

std::string_view to_string(CheckZone value) { return json::wire_name(value, kCheckZone); }
std::string_view to_string(CheckPresence value) { return json::wire_name(value, kCheckPresence); }

}  // namespace kiv::orchestrator
