#include "project-manager/vpm/project_manifest.hpp"

#include "common/codec_impl.hpp"
#include "common/fs_safe.hpp"

namespace kiv::project_manager::vpm {

using json::field;
using json::Unknown;

namespace {

constexpr std::uint64_t kMaxManifestBytes = 16ull * 1024 * 1024;

constexpr auto kVpmDependency = json::record<VpmDependency>(
    "VpmDependency", Unknown::Ignore, field("version", &VpmDependency::version)).objects_only();

constexpr auto kVpmLockedDependency =
    json::record<VpmLockedDependency>("VpmLockedDependency", Unknown::Ignore,
                                      field("version", &VpmLockedDependency::version),
                                      field("dependencies", &VpmLockedDependency::dependencies).defaulted())
        .objects_only();

constexpr auto kVpmProjectManifest =
    json::record<VpmProjectManifest>("VpmProjectManifest", Unknown::Ignore,
                                     field("dependencies", &VpmProjectManifest::dependencies).defaulted(),
                                     field("locked", &VpmProjectManifest::locked).defaulted())
        .objects_only();

}  // namespace

KIV_JSON_RECORD(VpmDependency, kVpmDependency)
KIV_JSON_RECORD(VpmLockedDependency, kVpmLockedDependency)
KIV_JSON_RECORD(VpmProjectManifest, kVpmProjectManifest)

Result<VpmProjectManifest, std::string> parse_vpm_project_manifest(std::string_view text) {
  return json::from_text<VpmProjectManifest>(text);
}

Result<VpmProjectManifest, std::string> load_vpm_project_manifest(const std::filesystem::path& project) {
  auto text = common::read_file_bounded(project / "Packages" / "vpm-manifest.json", kMaxManifestBytes);
  if (!text) {
    if (text.error().kind == common::FsErrorKind::NotFound) return VpmProjectManifest{};
    return Err(std::move(text).error().message);
  }
  return parse_vpm_project_manifest(*text);
}

}  // namespace kiv::project_manager::vpm
