// Recording a line's revisions and the digests built from them.
//
// A changing job records one revision just before its first change to the
// work project. The history keeps the newest 50; recording the 51st trims
// the oldest, and that trimmed entry is handed back with the new id so a
// job that fails can undo the recording completely (`drop_captured_revision`
// removes the new id and puts the trimmed entry back at the end) instead of
// losing the oldest version for nothing.
#pragma once

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/revisions/revision_records.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kMaxLineRevisions = 50;

// What a recorded revision left behind: its id and the entries the bound
// trimmed off the end of the history (oldest last).
struct CapturedRevision {
  std::string id;
  std::vector<ProductionRevision> trimmed;
};

// The parts of a revision's state that come from outside the line record.
struct RevisionCaptureInputs {
  SystemTime now;
  json::Value texture_memory;  // null when the facts hold no settings
  bool face_tracking_manual = false;
  std::vector<MaterialLighting> lighting;
};

// "rev-" and the nanoseconds of `now` since the epoch (0 before it), with
// "_" appended until no revision of the line has that id.
std::string new_line_revision_id(const ProductionRun& line, SystemTime now);

// The line's "packageVersions" as name -> version; empty when the member is
// missing, not an object, or holds any non-text value.
TextMap read_package_versions(const ProductionRun& line);

// Captures the line's restorable state as a new revision at the front of its
// history (in memory; the caller saves) and trims the history to 50.
CapturedRevision record_line_revision(ProductionRun& line, ProductionStepKind before, bool edited_in_unity,
                                      const RevisionCaptureInputs& inputs);

// Undoes a recording after a failed job: removes every revision with the
// captured id and appends the entries it trimmed, so the history is what it
// was before the job.
void drop_captured_revision(ProductionRun& line, const CapturedRevision& captured);

// The state's compact JSON (the text `json::write_compact` gives for its
// JSON form), written without holding the whole tree at once.
std::string write_revision_state_compact(const RevisionState& state);

// SHA-256 (64 lower-case hex digits) of the state's compact JSON.
std::string compute_revision_state_digest(const RevisionState& state);

// The digest that binds a reviewed restore to the line's counter, project
// root, work-project fingerprint, and the chosen revision's id and state.
Result<std::string, AppErrorV1> compute_revision_restore_digest(const ProductionRun& line,
                                                                const ProductionRevision& revision,
                                                                const std::string& current_fingerprint);

}  // namespace kiv::orchestrator
