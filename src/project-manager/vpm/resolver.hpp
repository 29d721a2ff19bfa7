// Resolving the addition of packages to a project into pending changes.
//
// Rules (plain install):
// - Each requested package is installed at the version found for it and
//   written under the project's "dependencies". A request for exactly the
//   locked version installs nothing: it only adds the package to
//   "dependencies" (an install without a package), or changes nothing when
//   it is already there.
// - Each dependency ("vpmDependencies", id -> range) of a package being
//   installed keeps its locked version when that version satisfies the
//   range; otherwise the newest version in range is installed (no
//   pre-releases unless allowed, never a yanked version), and its own
//   dependencies are resolved the same way.
// - Dependencies that no version satisfies fail the resolution with
//   "Following dependencies are not found: " and "id@range" joined by ", ".
// - A package being installed whose version breaks the range that another
//   package asks for (a locked package that stays, or one being installed)
//   is a conflict: the conflict map holds its id with the ids of those
//   packages. Conflicts do not stop the resolution.
// - Packages named in "legacyPackages" of a package being installed that
//   the project has (locked, listed or present under Packages/) are removed
//   with reason "Legacy".
// - Locked packages that are no longer reachable from the project's
//   dependencies after the change are removed with reason "Unused".
// - The "legacyFolders" and "legacyFiles" of the packages being installed
//   that exist in the project are listed for deletion, as project-relative
//   texts with "/" separators, when the rule of legacy_paths.hpp lets them:
//   strictly below the project's Assets folder, reached without a link.
//   Other entries are never listed (and so never deleted); those that may
//   name something are reported in `left_out_legacy`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "project-manager/vpm/legacy_paths.hpp"
#include "project-manager/vpm/package_collection.hpp"
#include "project-manager/vpm/pending_changes.hpp"
#include "project-manager/vpm/unity_project.hpp"

namespace kiv::project_manager::vpm {

// The fixed texts of the resolution failures ("{}" is the package id).
inline constexpr const char* kDependenciesNotFoundPrefix = "Following dependencies are not found: ";
std::string not_locked_cannot_upgrade_text(std::string_view id);    // "Package {} is not locked, so it cannot be upgraded"
std::string not_locked_cannot_downgrade_text(std::string_view id);  // "Package {} is not locked, so it cannot be downgraded"
std::string locked_cannot_downgrade_text(std::string_view id);      // "Package {} is locked, so it cannot be downgraded"

// `requested` point into `collection` (as `find_package` answers them), in
// request order. The error is the display text of the failure.
Result<PendingChanges, std::string> resolve_add_packages(const UnityProject& project,
                                                         const PackageCollection& collection,
                                                         const std::vector<const PackageManifest*>& requested,
                                                         bool allow_prerelease = false);

}  // namespace kiv::project_manager::vpm
