// Picking a package version from a repository's versions of it.
#pragma once

#include <vector>

#include "project-manager/vpm/package_manifest.hpp"
#include "project-manager/vpm/version_range.hpp"

namespace kiv::project_manager::vpm {

// The newest version in `range` among `versions` (highest precedence;
// versions whose text is not SemVer are ignored). Yanked versions never
// count; pre-releases count only when `include_prerelease` (the newest
// stable version is the default). nullptr when none fits.
const PackageManifest* newest_version_in_range(const std::vector<PackageManifest>& versions, const VersionRange& range,
                                               bool include_prerelease = false);

}  // namespace kiv::project_manager::vpm
