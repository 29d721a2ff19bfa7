// Carrying out resolved package changes on a Unity project.
//
// The work runs in two phases so that a failure leaves the project as it
// was for every package not yet finished:
//   1. Preparation, which changes nothing outside a staging folder
//      ("Packages/.kiv-vpm-staging", removed at the end): every package id
//      is checked (`is_valid_package_id`), every target path is confined
//      to the project without following links, every legacy path passes
//      the rule of legacy_paths.hpp (below "Assets", no link on the way;
//      one that fails refuses the apply), and every package to install is
//      downloaded with its repository's and its own request headers,
//      checked against its "zipSHA256" when the listing gives one, and
//      extracted into the staging folder (a local package is copied), with
//      the folder and file modes a plain extraction or copy gives under the
//      user's umask (the staging folder itself is private).
//      Zip members that are absolute, drive or UNC prefixed, hold ".."
//      components, or are links or special files refuse the package.
//   2. Commit: the commit journal is written into the staging folder
//      (apply_journal.hpp), then each staged package is renamed to
//      "Packages/<id>" (a previous version is moved aside first and deleted
//      after), removed packages are deleted, existing legacy files and
//      folders are deleted with their ".meta" files, and
//      "Packages/vpm-manifest.json" is rewritten atomically (written last,
//      keeping the permission bits of the file it replaces).
// Both phases run under the project's apply lock (apply_journal.hpp), whose
// lock file "Packages/.kiv-apply.lock" stays for the next apply; otherwise
// a failure in phase 1 leaves the project untouched. A failure or a kill in
// phase 2 leaves the staging folder with its journal, and the next recovery
// of the project (`recover_interrupted_apply`) carries the commit to its
// end; while it cannot (a file that may not be deleted, a link put on the
// way), reads and changes of the project are refused with that cause
// (`interrupted_apply_refusal`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/http_client.hpp"
#include "project-manager/vpm/pending_changes.hpp"
#include "project-manager/vpm/unity_project.hpp"

namespace kiv::project_manager::vpm {

// The largest package zip accepted, and the most its members may unpack to.
inline constexpr std::uint64_t kMaxPackageZipBytes = 2ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageUnpackedBytes = 8ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageZipEntries = 100000;

inline constexpr const char* kStagingFolderName = ".kiv-vpm-staging";

// A package id fit to name a folder: one or more of [a-z0-9._-], not
// starting with "." (which also rules out "." and "..").
bool is_valid_package_id(std::string_view id);

// Expands the zip file `zip` into the new folder `dest` through the one safe
// expander (common/zip/zip_expand.hpp): every member name is checked by the
// Windows name rule before anything is written, the members go to a
// temporary folder beside `dest`, flushed once and renamed to `dest` without
// replacing anything; a refused or failed expansion leaves nothing. The
// package is for the user's project: its folders and files get the modes a
// plain extraction gives (0777 and 0666 less the umask), so `dest` belongs
// in a folder only the user can enter (the apply's staging folder) while it
// is written. The error is a one-line text.
Result<void, std::string> extract_package_zip(const std::filesystem::path& zip, const std::filesystem::path& dest,
                                              std::uint64_t max_unpacked_bytes = kMaxPackageUnpackedBytes);

// Carries out `changes` on `project` (loaded before the resolution), with
// `client` for the downloads. The error is a one-line display text.
Result<void, std::string> apply_pending_changes(const PendingChanges& changes, const UnityProject& project,
                                                platform::HttpClient& client);

}  // namespace kiv::project_manager::vpm
