// Work-project snapshots: verified copies of chosen scopes of a managed
// project, kept in the project itself, from which the project can be put
// back.
//
//   .kiv/snapshots/<id>/               a copy of each scope at its project path
//   .kiv/snapshots/<id>/manifest.json  the manifest, written last
//   .kiv/recovery/<id>/                what a restore moved out of the project
//   .kiv/recovery/<id>.rolled-back-XXXXXX/
//                                      what was written into the project while
//                                      a restore that failed ran, kept by its
//                                      roll-back
//
// A snapshot records file sizes only; restore checks them before it touches
// the project. No operation takes a lock or keeps state; callers decide when
// a project may be snapshotted, restored or pruned.
#pragma once

#include <filesystem>
#include <functional>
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

// Watches a restore at each step that changes the project, so that a test
// can change the project meanwhile or end the process there. `step` names
// the step and the project-relative path it acted on: "quarantined <scope>",
// "copied <path>" (a folder or file the copy made), "set aside <scope>",
// "put back <scope>", "removed <path>". The answer of a "quarantined" or
// "copied" step ends the restore as a failure of that step would; the
// answers of the roll-back's steps are not used.
using RestoreStepProbe = std::function<Result<void, IoError>(std::string_view step)>;

// Puts the snapshot's scopes back into the project. Every check is made
// before the project is touched; then each scope present in the project is
// moved to ".kiv/recovery/<id>/<scope>" and the snapshot's copy is copied in.
// The copy only creates: a name taken in the project while it runs fails the
// restore, never overwritten. It records the identity of every folder and
// file it makes (and of each file its size and change time once written).
//
// When a step fails part-way, the restore is rolled back scope by scope,
// last first: what stands at a scope's place (the partial copy, with
// whatever was written into it meanwhile) is renamed aside into the fresh
// folder ".kiv/recovery/<id>.rolled-back-XXXXXX", the quarantined content is
// renamed back to its place (never over anything), and then, in the set-
// aside folder only, the entries the copy made are removed, each only while
// it is still what the copy made. What is left there (files written or
// changed during the restore) is named in the error with the folder; when
// nothing is left the folder goes and the error is the step's own. A roll-
// back step that fails is named in the error with where the content stays.
Result<void, IoError> restore_project_snapshot(const ManagedProject& project,
                                               std::string_view snapshot_id,
                                               const std::filesystem::path& snapshot_folder,
                                               const RestoreStepProbe& probe = {});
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
