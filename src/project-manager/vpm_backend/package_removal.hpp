// Preview and apply of package removals on a Unity project, behind the same
// change-set digest as the additions (change_set.hpp).
//
// A removal resolves from the project alone; no repository is read:
// - every requested id must be a package of the project's VPM manifest
//   (under "dependencies" or "locked"), else the request is refused with
//   "kiv.vpm.package_not_installed" naming the first id that is not;
// - each requested package goes with reason "Requested";
// - locked packages that nothing left in "dependencies" reaches any more go
//   with reason "Unused";
// - a package that stays and needs a removed one makes the removed one a
//   conflict, listed with the ids of the packages that need it (the preview
//   is then destructive; the removal is not refused).
// An apply resolves again from what is on disk and carries the change set
// out only when its digest equals the confirmed one byte for byte; it
// answers {"removed": [change items]}.
//
// Every entry runs to completion on the calling thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "project-manager/records/package_records.hpp"
#include "project-manager/vpm/pending_changes.hpp"
#include "project-manager/vpm/unity_project.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"

namespace kiv::project_manager {

// The pending changes of removing `package_ids` (all of them installed)
// from `project`.
vpm::PendingChanges resolve_remove_packages(const vpm::UnityProject& project,
                                            const std::vector<std::string>& package_ids);

Result<ChangePreviewV1, AppErrorV1> preview_package_removal(const std::filesystem::path& project,
                                                            const std::vector<std::string>& package_ids);

Result<json::Value, AppErrorV1> apply_package_removal(const VpmBackend& backend, const std::filesystem::path& project,
                                                      const std::vector<std::string>& package_ids,
                                                      std::string_view confirmed_digest);

}  // namespace kiv::project_manager
