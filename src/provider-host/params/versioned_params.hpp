// The schema version of a params object, read before the method's own
// record: {"schemaVersion": text}, the object form only, other members left
// to that record.
#pragma once

#include <string>
#include <string_view>

#include "common/codec.hpp"

namespace kiv::provider_host {

struct VersionedParams {
  std::string schema_version;

  bool operator==(const VersionedParams&) const = default;
};
KIV_JSON_CODEC(VersionedParams);

// Whether `params` is an object whose "schemaVersion" is the text `version`.
bool has_schema_version(const json::Value& params, std::string_view version);

}  // namespace kiv::provider_host
