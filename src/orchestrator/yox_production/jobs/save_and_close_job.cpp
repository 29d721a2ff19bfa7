/*
 * Puts a work project that Unity still holds open behind a restore point, then runs the step that
 * saves and closes Unity. A row of gates comes first, and each returns before the line is claimed.
 * The line then gets the new snapshot and a revision and is stored before the step runs. A failed
 * step leads to the undo, or for a known save refusal to dropping the revision; both paths, like
 * success, end in the shared run end, which receives the step's outcome.
 */
#include "orchestrator/yox_production/jobs/save_and_close_job.hpp"

#include <array>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/jobs/editor_close_result.hpp"
#include "orchestrator/yox_production/lines/line_filters.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/job_undo.hpp"
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_save_and_close_job {

// A line left in the middle of a change whose restore point may still be
// needed to undo it.
bool has_pending_unfinished_change(const ProductionRun& line) {
  static constexpr std::array<std::string_view, 4> kChangingPhases = {"inspecting", "assembling", "preparing",
                                                                      "restoring"};
  // Without a snapshot there is nothing to go back to, so the phase alone does not count. A line
  // in "assembling" with a snapshot is pending; one in "ready" with a snapshot is not.
  if (!line.snapshot_id) return false;
  for (std::string_view phase : kChangingPhases) {
    if (line.phase == phase) return true;
  }
  return false;
}

json::Value already_closed(std::string_view run_id) {
  json::Value out = json::Value::object();
  out["schemaVersion"] = "0.1";
  out["runId"] = std::string(run_id);
  out["outcome"] = "already_closed";
  out["editorClosed"] = true;
  return out;
}

}  // namespace detail_save_and_close_job

Result<json::Value, AppErrorV1> save_and_close_unity_with_restore_point(const ProductionService& service,
                                                                        std::string_view run_id, bool confirmed,
                                                                        TaskContext& task) {
  namespace d = detail_save_and_close_job;
  if (!confirmed) {
    return Err(new_yox_production_error("confirmation_required",
                                        "Confirm saving the open scenes and assets and closing Unity."));
  }
  auto read = read_production_run(service, run_id);
  if (!read) return Err(std::move(read).error());
  ProductionRun line = std::move(read).value();
  // The only cancellation check made directly here, placed before the project is hashed and
  // copied.
  if (is_task_cancellation_requested(task)) return Err(production_cancelled_error());
  WorkProjectHost& adapter = service.adapter();
  // Comes before the recovery check, so a line with a failed restore also gets "already_closed"
  // when Unity does not hold its project.
  if (!adapter.is_project_held_by_unity(line.project_root)) return d::already_closed(run_id);
  // This job replaces the line's snapshot_id with its own, which would lose the reference to a
  // restore point that an earlier change still needs.
  if ((line.recovery && line.recovery->starts_with("restore_failed")) || d::has_pending_unfinished_change(line)) {
    return Err(new_yox_production_error(
        "inspect_required",
        "An unfinished change still needs its restore point. Save and close Unity manually, then resolve that "
        "recovery before requesting another save."));
  }
  const ProductionStepRunners* steps = service.steps();
  if (steps == nullptr) {
    return Err(new_yox_production_error("unavailable", "The production steps are not available."));
  }

  // The restore point, bracketed by two fingerprints taken while Unity holds
  // the project: a save in Unity meanwhile would make it inconsistent.
  const std::string kept_phase = line.phase;
  const FingerprintOptions while_held{.skip_project_open_guard = true};
  auto before = adapter.fingerprint_work_project(line.project_root, while_held);
  if (!before) return Err(std::move(before).error());
  auto snapshot = adapter.snapshot_work_project(line);
  if (!snapshot) return Err(std::move(snapshot).error());
  auto after = adapter.fingerprint_work_project(line.project_root, while_held);
  if (!after) return Err(std::move(after).error());
  if (*after != *before) {
    return Err(new_yox_production_error(
        "project_drift", "Project files changed while the restore point was being taken. Save in Unity, then try again."));
  }

  claim_line_for_job(line, task);
  // Cleared so that a value found after the step comes from this run. An old refusal left here
  // would make a new failure look harmless and skip the undo.
  line.editor_close.reset();
  line.snapshot_id = *snapshot;
  // Selection and sources belong to the snapshot named by snapshot_id, so they change together
  // with it; values of an earlier snapshot must not stay beside the new id.
  line.snapshot_selection = line.selection;
  line.snapshot_sources.reset();
  const CapturedRevision revision = steps->record_line_revision(line, ProductionStepKind::EditorSave, true);
  line.confirmed_digest.reset();
  // Stored before Unity is asked to write, so the record already names the restore point if the
  // step is interrupted.
  if (auto saved = save_production_run(service, line); !saved) return Err(std::move(saved).error());

  Result<void, AppErrorV1> outcome = steps->run_save_and_close_step(kept_phase, service, line, task);
  if (!outcome) {
    // Only a recorded, known refusal proves that nothing was saved. No editor_close at all, or an
    // unknown code, is treated as possibly changed files and goes to the undo.
    if (!line.editor_close || !is_known_save_refusal_code(*line.editor_close)) {
      ProtectedStepIds ids;
      ids.snapshot_id = *snapshot;
      ids.hold(revision);
      undo_protected_job_failure(service, line, ids);
    } else {
      // Refused before anything was saved: the project is as it was.
      drop_captured_revision(line, revision);
    }
  }
  auto ended = finish_production_task_and_prune(service, line, std::move(outcome));
  if (!ended) return Err(std::move(ended).error());
  if (!line.editor_close) return json::Value(nullptr);
  return json::to_value(*line.editor_close);
}

}  // namespace kiv::orchestrator
