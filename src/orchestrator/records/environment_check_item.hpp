// The environment check item: one line of the machine checklist. Every probe
// of environment observation reports exactly one, and "environment.getSnapshot"
// answers a list of them under "items".
//
// Written as {"schemaVersion", "checkId", "zone", "presence", "errorCode",
// "facts"}: "errorCode" is null when absent (never omitted), "facts" is the
// probe's object copied unchanged with its keys in insertion order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"

namespace kiv::orchestrator {

// Which half of the checklist an item belongs to: playing VRChat in VR, or
// making avatars.
enum class CheckZone : std::uint8_t { Play, Create };
KIV_JSON_CODEC(CheckZone);
std::string_view to_string(CheckZone value);

// The outcome of a probe. A "detection_failed" item always carries an error code.
enum class CheckPresence : std::uint8_t { Detected, NotDetected, DetectionFailed };
KIV_JSON_CODEC(CheckPresence);
std::string_view to_string(CheckPresence value);

struct EnvironmentCheckItemV1 {
  std::uint8_t schema_version = 1;
  std::string check_id;
  CheckZone zone = CheckZone::Play;
  CheckPresence presence = CheckPresence::NotDetected;
  std::optional<std::string> error_code;
  json::Value facts = json::Value::object();

  bool operator==(const EnvironmentCheckItemV1&) const = default;
};
KIV_JSON_CODEC(EnvironmentCheckItemV1);

// The error code of a file, folder or disk query of environment observation
// that failed.
inline constexpr std::string_view kEnvReadFailed = "kiv.env.read_failed";

}  // namespace kiv::orchestrator
