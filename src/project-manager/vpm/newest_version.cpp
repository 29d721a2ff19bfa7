#include "project-manager/vpm/newest_version.hpp"

namespace kiv::project_manager::vpm {

const PackageManifest* newest_version_in_range(const std::vector<PackageManifest>& versions, const VersionRange& range,
                                               bool include_prerelease) {
  const PackageManifest* best = nullptr;
  Version best_version;
  for (const PackageManifest& m : versions) {
    if (m.is_yanked()) continue;
    auto v = parse_version(m.version);
    if (!v) continue;
    if (!v->prerelease.empty() && !include_prerelease) continue;
    if (!range.matches(*v, include_prerelease)) continue;
    if (best && compare_versions(*v, best_version) <= 0) continue;
    best = &m;
    best_version = std::move(*v);
  }
  return best;
}

}  // namespace kiv::project_manager::vpm
