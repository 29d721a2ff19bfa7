// The small file-system operations the project code shares: turning a Unity
// project into a managed project, the scope rule for project-relative names,
// listing a snapshot's files, copying and removing folder trees.
//
// None keeps state or takes a lock. What a failed operation already did stays
// on disk. Links (symbolic links) are never followed by these walks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/snapshot_records.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::project_manager {

// A managed project: the caller's identifier and the project folder.
struct ManagedProject {
  std::string id;
  std::filesystem::path root;
};

// One file of a snapshot folder: its path relative to the folder ("/"
// separators) and its size.
using SnapshotFileEntry = orchestrator::SnapshotManifestEntry;

// The marker text {"id", "root"}: two-space pretty JSON, no final line feed.
// A root that is not valid UTF-8 is refused (kind Other, "path contains
// invalid UTF-8 characters").
Result<std::string, IoError> serialize_project_marker(const ManagedProject& project);

// Requires "ProjectSettings/ProjectVersion.txt" (a regular file; else
// invalid input "not a Unity project", nothing created), creates ".kiv/bridge"
// and ".kiv/snapshots", and replaces ".kiv/project.json" with the marker.
Result<void, IoError> initialize_managed_project_folders(const ManagedProject& project);

// A scope is a project-relative name with "/" separators: not empty, not
// starting with "/" or "\", without "\", "..", ":" anywhere, not ending in
// "/". Anything else is invalid input "invalid snapshot scope".
Result<void, IoError> validate_snapshot_scope(std::string_view scope);

// Appends every file under `folder` (recursively, links skipped, files named
// exactly "manifest.json" skipped at every depth) with its path relative to
// `base` and its size. Entries appended before a failure stay.
Result<void, IoError> list_snapshot_files(const std::filesystem::path& base,
                                          const std::filesystem::path& folder,
                                          std::vector<SnapshotFileEntry>& entries);

// Copies the tree `source` into `target` (created with its missing parents):
// folders are reproduced, also empty ones; links are skipped; files replace
// existing ones of the same name and keep their permissions and times.
// The first failure ends the copy.
Result<void, IoError> copy_directory_tree(const std::filesystem::path& source,
                                          const std::filesystem::path& target);

// `common::remove_directory_tree_robust` with the project code's errors:
// removes the folder `path` with everything below it, links removed as
// links; when the first attempt fails, write permission is given back to the
// files and folders of the tree and the removal is tried once more. A path
// that does not exist is success; a path that is not a folder is refused.
Result<void, IoError> remove_directory_tree_robust(const std::filesystem::path& path);

}  // namespace kiv::project_manager
