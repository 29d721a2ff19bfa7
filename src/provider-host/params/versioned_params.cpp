#include "provider-host/params/versioned_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host {

namespace {
constexpr auto kVersionedParams =
    json::record<VersionedParams>("VersionedParams", json::Unknown::Ignore,
                                  json::field("schemaVersion", &VersionedParams::schema_version))
        .objects_only();
}  // namespace

KIV_JSON_RECORD(VersionedParams, kVersionedParams)

bool has_schema_version(const json::Value& params, std::string_view version) {
  auto read = json::from_value<VersionedParams>(params);
  return read && read->schema_version == version;
}

}  // namespace kiv::provider_host
