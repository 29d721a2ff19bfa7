// Work-project snapshots: verified copies of chosen scopes of a managed
// project, kept in the project itself, from which the project can be put
// back.
//
//   .kiv/snapshots/<id>/               a copy of each scope at its project path
//   .kiv/snapshots/<id>/manifest.json  the manifest, written last
//   .kiv/recovery/<id>/                what a restore moved out of the project
//
// A snapshot records file sizes only; restore checks them before it touches
// the project. No operation takes a lock or keeps state; callers decide when
// a project may be snapshotted, restored or pruned.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/snapshot_records.hpp"
#include "project-manager/projects/io_error.hpp"
#include "project-manager/projects/managed_folders.hpp"

namespace kiv::project_manager {

using orchestrator::SnapshotManifestV1;

// What creation returns: the id, the snapshot folder, the scopes as requested
// and the listed files with their sizes.
struct ProjectSnapshot {
  std::string snapshot_id;
  std::filesystem::path folder;
  std::vector<std::string> scopes;
  std::vector<SnapshotFileEntry> entries;
};

// A non-empty text of the ASCII letters, digits, "_" and "-"; anything else
// is invalid input "invalid identifier".
Result<void, IoError> validate_identifier_text(std::string_view text);

// Copies each scope of the project into ".kiv/snapshots/<id>", verifies the
// copy's sizes and writes the manifest. On failure no snapshot folder is left.
// A link or junction (or any non-folder) in place of ".kiv" or
// ".kiv/snapshots" is refused before anything is written (invalid input).
Result<ProjectSnapshot, IoError> create_project_snapshot(const ManagedProject& project,
                                                         std::string_view snapshot_id,
                                                         const std::vector<std::string>& scopes);

// Puts the snapshot's scopes back into the project. Every check is made
// before the project is touched; then each scope present in the project is
// moved to ".kiv/recovery/<id>/<scope>" and the snapshot's copy is copied in.
// When a step fails part-way, what was copied in is removed and every
// quarantined scope is moved back, so the project is left as it was.
Result<void, IoError> restore_project_snapshot(const ManagedProject& project,
                                               std::string_view snapshot_id,
                                               const std::filesystem::path& snapshot_folder);
Result<void, IoError> restore_project_snapshot(const ManagedProject& project,
                                               const ProjectSnapshot& snapshot);

// Removes every snapshot folder whose name is not in `keep`; returns one
// report text per event, in order. Never fails. ".kiv" and ".kiv/snapshots"
// are opened without following a link and each snapshot folder is examined
// and removed relative to the opened folder: a link or junction in place of
// either ends the prune with the single report "snapshot directory not
// pruned: <.kiv or .kiv/snapshots> is a link or junction, which is never
// followed" (another non-folder: "... is not a folder"), and a snapshot
// entry that is a link is left in place, its target untouched.
std::vector<std::string> prune_work_project_snapshots(const std::filesystem::path& project_root,
                                                      const std::vector<std::string>& keep);

// Writes the manifest as two-space pretty JSON (atomically).
Result<void, IoError> write_snapshot_manifest(const std::filesystem::path& manifest_path,
                                              const SnapshotManifestV1& manifest);

}  // namespace kiv::project_manager
