/*
 * Swaps a line's work project with a retained snapshot while turning the present project into the
 * new restore point. The entry function compares the caller's digest with a fresh review, captures
 * the target state and the present state from the line, and hands both to a step function. That
 * function protects the project, restores the target and has Unity inspect it, marking its
 * progress in two flags. On failure the entry function reads those flags to decide which line
 * fields go back. The target must be captured before the steps run, because they overwrite the
 * same snapshot fields it was read from.
 */
#include "orchestrator/yox_production/revisions/restore_job.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/job_undo.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_restore_job {

// The state a restore brings back.
struct RestoreState {
  std::string snapshot_id;
  std::optional<AssemblySelection> selection;
  // Without a value, the restore leaves the line's choices and prepared sources as they are.
  std::optional<SourceSnapshot> sources;
  std::optional<OptimizerState> optimizer;
};

// The line's restore point as it stands: its snapshot and what belongs to
// it.
struct RestorePoint {
  std::optional<std::string> snapshot_id;
  std::optional<AssemblySelection> selection;
  std::optional<SourceSnapshot> sources;
  std::optional<OptimizerState> optimizer;
};

// Reads the four snapshot fields as one unit, and `set_restore_point` writes them as one, so a
// snapshot id is not left beside the selection or sources of another snapshot.
RestorePoint restore_point_of(const ProductionRun& line) {
  return {line.snapshot_id, line.snapshot_selection, line.snapshot_sources, line.snapshot_optimizer};
}

void set_restore_point(ProductionRun& line, RestorePoint point) {
  line.snapshot_id = std::move(point.snapshot_id);
  line.snapshot_selection = std::move(point.selection);
  line.snapshot_sources = std::move(point.sources);
  line.snapshot_optimizer = std::move(point.optimizer);
}

// The digest the review handed out for `target`.
Result<std::string, AppErrorV1> reviewed_digest(const json::Value& review, RestoreTarget target) {
  const json::Value* digest = nullptr;
  // The digest for the state before the creator patch sits one level deeper, under "prePatch". If
  // it is absent there, the answer is "snapshot_missing" and not "plan_drift", because there is no
  // state to go back to and a new review would not help.
  if (target == RestoreTarget::PreCreatorPatch) {
    auto pre_patch = review.is_object() ? review.find("prePatch") : review.end();
    if (review.is_object() && pre_patch != review.end() && pre_patch->is_object()) {
      auto found = pre_patch->find("planDigest");
      if (found != pre_patch->end() && found->is_string()) digest = &*found;
    }
    if (digest == nullptr) {
      return Err(new_yox_production_error("snapshot_missing",
                                          "This line no longer keeps a state from before the creator patch."));
    }
  } else if (review.is_object()) {
    auto found = review.find("planDigest");
    if (found != review.end()) digest = &*found;
  }
  if (digest == nullptr || !digest->is_string()) {
    return Err(new_yox_production_error("plan_drift", "The project or restore point changed. Review the restore again."));
  }
  return digest->get<std::string>();
}

// Copies the target out of the line, which lets `restore_steps` replace the line's restore point
// without losing the snapshot it is about to restore.
Result<RestoreState, AppErrorV1> target_state(const ProductionRun& line, RestoreTarget target) {
  RestoreState state;
  if (target == RestoreTarget::PreCreatorPatch) {
    if (!line.ft_pre_patch_snapshot) {
      return Err(new_yox_production_error("snapshot_missing",
                                          "This line no longer keeps a state from before the creator patch."));
    }
    state.snapshot_id = *line.ft_pre_patch_snapshot;
    // No selection or optimizer state is stored with this snapshot, so the line's present ones are
    // carried over. `sources` stays empty, which keeps the line's materials unchanged.
    state.selection = line.selection;
    state.optimizer = line.optimizer;
  } else {
    if (!line.snapshot_id) {
      return Err(new_yox_production_error("snapshot_missing", "This project has no retained restore point."));
    }
    state.snapshot_id = *line.snapshot_id;
    state.selection = line.snapshot_selection;
    state.sources = line.snapshot_sources;
    state.optimizer = line.snapshot_optimizer;
  }
  return state;
}

// How far the job got, for its undo.
struct RestoreProgress {
  // The flags are set in this order. A project that drifts while being protected leaves just the
  // first one set: the restore point must go back, but the project was not touched.
  bool restore_point_moved = false;
  bool restoring = false;
};

// Changes the line in stages so that each failure has a known extent: the restore point first,
// then the project with its sources and optimizer state, and the selection and phase once Unity
// has verified the result.
Result<void, AppErrorV1> restore_steps(const ProductionService& service, ProductionRun& line,
                                       std::string_view plan_digest, RestoreTarget target, const RestoreState& state,
                                       const RestorePoint& current, TaskContext& task, ProtectedStepIds& ids,
                                       RestoreProgress& progress) {
  WorkProjectHost& adapter = service.adapter();
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "protect_current", "Protect the current project before restoring"));
  KIV_TRY(std::string fingerprint, adapter.fingerprint_work_project(line.project_root, FingerprintOptions{}));
  if (compute_restore_plan_digest(line, fingerprint, target) != plan_digest) {
    return Err(new_yox_production_error("plan_drift", "The project changed before restoration. Review it again."));
  }
  KIV_TRY(std::string protected_id, adapter.protect_work_project(line));
  // `current` arrives without a snapshot id because it was built before the snapshot existed; the
  // id is filled in right after.
  set_restore_point(line, current);
  line.snapshot_id = protected_id;
  progress.restore_point_moved = true;

  KIV_TRY_VOID(begin_recorded_step(service, line, task, "restore", "Restore the reviewed project state"));
  // Compared with the fingerprint from before the protection. An edit made in between might be
  // missing from the protecting snapshot, and restoring over it could lose that work.
  KIV_TRY(std::string again, adapter.fingerprint_work_project(line.project_root, FingerprintOptions{}));
  if (again != fingerprint) {
    return Err(new_yox_production_error("project_drift",
                                        "The project changed while protecting it. Review the restore again."));
  }
  // From here on a failure puts the protected project back.
  ids.snapshot_id = std::move(protected_id);
  // Set before the call, because a restore that fails halfway may already have replaced files.
  progress.restoring = true;
  KIV_TRY_VOID(adapter.restore_work_project_snapshot(line, state.snapshot_id));
  if (state.sources) {
    line.choices = state.sources->choices;
    line.sources = state.sources->sources;
  }
  // Assigned even when empty, so optimizer state from the replaced project does not linger on the
  // line.
  line.optimizer = state.optimizer;

  KIV_TRY_VOID(begin_recorded_step(service, line, task, "reinspect", "Verify the restored project in Unity"));
  KIV_TRY_VOID(inspect_run_in_unity_and_record_facts(service, line, task));
  KIV_TRY_VOID(fail_if_task_cancelled(task, std::string(kYoxProductionCorrelationId)));
  // The selection waits until the inspection and the cancellation check have passed. The phase
  // becomes "ready" and the completion time is cleared, so the line does not count as a finished
  // production.
  line.selection = state.selection;
  line.phase = "ready";
  line.completed_at.reset();
  // The state before the patch is used up by a successful restore. A failed one returns earlier
  // and keeps the id, so it can be tried again.
  if (target == RestoreTarget::PreCreatorPatch) line.ft_pre_patch_snapshot.reset();
  return ok;
}

}  // namespace detail_restore_job

Result<RestoreTarget, AppErrorV1> parse_restore_target(std::optional<std::string_view> target) {
  if (!target || *target == "restorePoint") return RestoreTarget::RestorePoint;
  if (*target == "prePatch") return RestoreTarget::PreCreatorPatch;
  return Err(new_yox_production_error("params_invalid",
                                      "Choose the restore point or the state before the creator patch."));
}

Result<void, AppErrorV1> apply_line_restore_point(const ProductionService& service, std::string_view run_id,
                                                  std::string_view plan_digest, RestoreTarget target,
                                                  TaskContext& task) {
  using namespace detail_restore_job;
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  KIV_TRY(json::Value review, steps->build_restore_review(service, run_id));
  KIV_TRY(std::string reviewed, reviewed_digest(review, target));
  if (reviewed != plan_digest) {
    return Err(new_yox_production_error("plan_drift", "The project or restore point changed. Review the restore again."));
  }
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  // Closes a step left open by earlier work before new steps are added after it. This has to
  // happen before the phase is set to "restoring" below.
  if (line_shows_interrupted_work(line) && !line.steps.empty()) {
    line.steps.back().state = "interrupted";
    line.steps.back().ended_at = service.now_text();
  }
  // Must come before the line is changed: for the state before the patch, the selection and
  // optimizer are read from the line itself.
  KIV_TRY(const RestoreState state, target_state(line, target));

  // The current state, for the new restore point and for the undo; the
  // reviewed restore point, kept when the job fails.
  const RestorePoint reviewed_point = restore_point_of(line);
  RestorePoint current{std::nullopt, line.selection, std::nullopt, line.optimizer};
  // The present sources are saved just when the target brings its own. Otherwise the restore does
  // not touch them, and the new restore point has none to bring back.
  if (state.sources) current.sources = SourceSnapshot{line.choices, line.sources};

  line.task_id = task.task_id;
  line.phase = "restoring";
  line.error.reset();
  line.recovery.reset();
  line.confirmed_digest.reset();
  auto comparison = steps->compare_work_project_fingerprint(service, line);
  // A comparison that fails counts as edited, so the recorded revision does not claim an untouched
  // project without proof.
  const bool edited_in_unity = !comparison || !comparison->equal;
  ProtectedStepIds ids;
  ids.hold(steps->record_line_revision(line, ProductionStepKind::Restore, edited_in_unity));

  RestoreProgress progress;
  Result<void, AppErrorV1> outcome =
      restore_steps(service, line, plan_digest, target, state, current, task, ids, progress);
  if (!outcome) {
    undo_protected_job_failure(service, line, ids);
    // Before this flag is set the steps have not changed the selection or optimizer, so there is
    // nothing to put back. The facts are cleared because they may come from an inspection of the
    // state that was just undone.
    if (progress.restoring) {
      line.selection = current.selection;
      line.optimizer = current.optimizer;
      line.result = nullptr;
    }
    // The restore point the user reviewed stays for a retry; the snapshot
    // this job took is pruned below (a good undo left the project equal to
    // it, and a failed one left the project unknown either way).
    if (progress.restore_point_moved) set_restore_point(line, reviewed_point);
  }
  // Runs after the reviewed restore point is back on the line, so the pruning sees that snapshot
  // as the one in use.
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

}  // namespace kiv::orchestrator
