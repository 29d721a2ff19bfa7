// Preview and apply of package changes on a Unity project, behind the
// change-set digest.
//
// A preview loads the home folder's settings (without the repositories the
// state file disables), the package collection, and the project; turns each
// request into a version selector (a version text must be a full semantic
// version; no version means newest stable), finds the packages, resolves
// their addition and answers the change lists with their digest.
//
// An apply does the same again from what is on disk, and carries out the
// change set only when its digest equals the confirmed one byte for byte.
// With `offline` or `isolated` set the collection comes from the
// repository caches alone; otherwise it is fetched afresh (a preview falls
// back to the caches when that fails, an apply does not).
//
// Every entry runs to completion on the calling thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "project-manager/records/package_records.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"

namespace kiv::project_manager {

// The preview of adding `requests` (in order) to the project at `project`.
Result<ChangePreviewV1, AppErrorV1> preview_package_changes(const VpmBackend& backend,
                                                            const std::filesystem::path& project,
                                                            const std::vector<PackageRequestV1>& requests);
// The blocking entry of the preview (the same result).
Result<ChangePreviewV1, AppErrorV1> preview_vpm_changes(const VpmBackend& backend, const std::filesystem::path& project,
                                                        const std::vector<PackageRequestV1>& requests);

// Resolves `requests` again and, when the change-set digest equals
// `confirmed_digest`, carries it out. Answers {"applied": [change items]}.
Result<json::Value, AppErrorV1> apply_package_changes(const VpmBackend& backend, const std::filesystem::path& project,
                                                      const std::vector<PackageRequestV1>& requests,
                                                      std::string_view confirmed_digest);

// Compares `confirmed_digest` with a fresh preview's first (answering the
// preview's error, or the drift record), then runs `apply_package_changes`.
Result<json::Value, AppErrorV1> apply_vpm_changes_if_preview_unchanged(const VpmBackend& backend,
                                                                       const std::filesystem::path& project,
                                                                       const std::vector<PackageRequestV1>& requests,
                                                                       std::string_view confirmed_digest);

}  // namespace kiv::project_manager
