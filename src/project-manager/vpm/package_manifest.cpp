#include "project-manager/vpm/package_manifest.hpp"

#include "common/codec_impl.hpp"

namespace kiv::project_manager::vpm {

using json::field;
using json::Unknown;

namespace {

constexpr auto kVrcGetExtras = json::record<VrcGetExtras>(
    "VrcGetExtras", Unknown::Ignore,
    field("yanked", &VrcGetExtras::yanked).omit_when_absent()).objects_only();

constexpr auto kPackageManifest =
    json::record<PackageManifest>(
        "PackageManifest", Unknown::Ignore,
        field("name", &PackageManifest::name),
        field("version", &PackageManifest::version),
        field("displayName", &PackageManifest::display_name).omit_when_absent(),
        field("description", &PackageManifest::description).omit_when_absent(),
        field("unity", &PackageManifest::unity).omit_when_absent(),
        field("url", &PackageManifest::url).omit_when_absent(),
        field("zipSHA256", &PackageManifest::zip_sha256).omit_when_absent(),
        field("vpmDependencies", &PackageManifest::vpm_dependencies).defaulted().omit_when_empty(),
        field("legacyFolders", &PackageManifest::legacy_folders).defaulted().omit_when_empty(),
        field("legacyFiles", &PackageManifest::legacy_files).defaulted().omit_when_empty(),
        field("legacyPackages", &PackageManifest::legacy_packages).defaulted().omit_when_empty(),
        field("headers", &PackageManifest::headers).defaulted().omit_when_empty(),
        field("vrc-get", &PackageManifest::vrc_get).omit_when_absent())
        .objects_only();

}  // namespace

KIV_JSON_RECORD(VrcGetExtras, kVrcGetExtras)
KIV_JSON_RECORD(PackageManifest, kPackageManifest)

json::Value to_json_value(const LegacyPaths& value) {
  if (value.as_array) {
    json::Value out = json::Value::array();
    for (const auto& e : value.entries) out.push_back(e.path);
    return out;
  }
  json::Value out = json::Value::object();
  for (const auto& e : value.entries) out[e.path] = e.guid ? json::Value(*e.guid) : json::Value(nullptr);
  return out;
}

Result<LegacyPaths, json::ReadError> from_json_value(json::tag<LegacyPaths>, const json::Value& value,
                                                     const json::ReadCtx& ctx) {
  LegacyPaths out;
  if (value.is_array()) {
    out.as_array = true;
    for (const auto& e : value) {
      KIV_TRY(std::string path, json::read_value<std::string>(e, ctx));
      out.entries.push_back(LegacyPath{std::move(path), std::nullopt});
    }
    return out;
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      KIV_TRY(std::optional<std::string> guid, json::read_value<std::optional<std::string>>(it.value(), ctx));
      out.entries.push_back(LegacyPath{it.key(), std::move(guid)});
    }
    return out;
  }
  return Err(json::detail::invalid_type(value, "a map of paths or a sequence of paths"));
}

json::Value to_json_value(const YankedMarker& value) {
  if (value.reason) return json::Value(*value.reason);
  return json::Value(value.yanked);
}

Result<YankedMarker, json::ReadError> from_json_value(json::tag<YankedMarker>, const json::Value& value,
                                                      const json::ReadCtx&) {
  if (value.is_boolean()) return YankedMarker{value.get<bool>(), std::nullopt};
  if (value.is_string()) return YankedMarker{true, value.get<std::string>()};
  return Err(json::detail::invalid_type(value, "a boolean or a string"));
}

}  // namespace kiv::project_manager::vpm
