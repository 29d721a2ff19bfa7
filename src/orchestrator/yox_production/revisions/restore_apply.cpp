/*
 * Replays a recorded version onto a line's work project, split between an outer function that
 * decides whether the restore may run and an inner one that runs the steps in a fixed order. The
 * steps share one job object: it refers to the line being edited, keeps the values from before the
 * restore, and carries the plan that says which steps apply. Each step changes the line in memory
 * as it goes, and the first failure stops the chain. Undo is not done inside the steps; the outer
 * function handles it in one place, guided by whether a protecting snapshot id was stored in the
 * job.
 */
#include "orchestrator/yox_production/revisions/restore_apply.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/revisions/line_revisions.hpp"
#include "orchestrator/yox_production/revisions/restore_review.hpp"
#include "orchestrator/yox_production/steps/job_undo.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"

namespace kiv::orchestrator {

namespace detail_restore_apply {

using Step = std::function<Result<void, AppErrorV1>()>;

AppErrorV1 revision_missing_error() {
  return new_yox_production_error("revision_missing",
                                  "This version record is no longer retained. Review the line's current versions.");
}

// Runs `step`; its failure names the restore step `key`.
Result<void, AppErrorV1> rewrapped(std::string_view key, const Step& step) {
  auto ran = step();
  if (!ran) return Err(rewrap_error_as_yox_production_error(std::move(ran).error(), key));
  return ok;
}

// Fingerprints the project again and rebuilds the digest from it, because the project can change
// between the review and this step. A mismatch returns before a snapshot exists, so
// `ids.snapshot_id` stays empty and the failure path leaves the line's recorded fields as they
// are.
Result<void, AppErrorV1> protect_current(LineRestoreJob& job) {
  ProductionRun& line = job.line;
  KIV_TRY_VOID(begin_recorded_step(job.service, line, job.task, "protect_current",
                                   "Protect the current project before restoring"));
  WorkProjectHost& adapter = job.service.adapter();
  KIV_TRY(std::string fingerprint, adapter.fingerprint_work_project(line.project_root, FingerprintOptions{}));
  KIV_TRY(std::string digest, compute_revision_restore_digest(line, job.revision, fingerprint));
  if (digest != job.plan_digest) {
    return Err(new_yox_production_error("plan_drift", "The project changed before restoration. Review it again."));
  }
  KIV_TRY(std::string snapshot, adapter.snapshot_work_project(line));
  // The id goes into `job.ids` as soon as the snapshot exists, since the failure path reads it
  // there to tell whether the project was protected. It is copied here because the next statement
  // moves the string away.
  job.ids.snapshot_id = snapshot;
  line.snapshot_id = std::move(snapshot);
  // The new restore point needs the selection, sources and optimizer state that belong to this
  // snapshot. They come from `before`, so a later return to the snapshot adopts values that match
  // the files in it.
  line.snapshot_selection = job.before.selection;
  line.snapshot_sources = SourceSnapshot{job.before.choices, job.before.sources};
  line.snapshot_optimizer = job.before.optimizer;
  return ok;
}

// Runs two recorded steps under separate keys, so a failed import is reported as "materials" and a
// failed inspection as "inspect". The inspection has to follow the import, because the later
// assembly check relies on the prefabs found among the new materials.
Result<void, AppErrorV1> change_materials(LineRestoreJob& job) {
  ProductionRun& line = job.line;
  KIV_TRY_VOID(rewrapped("materials", [&]() -> Result<void, AppErrorV1> {
    KIV_TRY_VOID(begin_recorded_step(job.service, line, job.task, "materials", "Change the line's materials"));
    // The recorded choices are checked before they replace the line's own, so a refused record
    // leaves `line.choices` unchanged.
    KIV_TRY_VOID(validate_production_source_choices(job.revision.state.choices));
    // The choices must be on the line before the call below, which takes from the line what to
    // import. The sources from before the restore are passed separately, so that what they already
    // imported can be reused.
    line.choices = job.revision.state.choices;
    KIV_TRY(std::vector<PreparedSource> sources,
            job.replay.prepare_line_sources(job.service, line, job.before.sources, job.task));
    line.sources = std::move(sources);
    // The optimizer state is dropped with the old materials. A failed job gets it back from
    // `job.before`.
    line.optimizer.reset();
    job.changed = true;
    return ok;
  }));
  // Stores the new choices and sources before Unity inspects them. This call sits outside both
  // wrappers, so its error is returned without a step key.
  KIV_TRY_VOID(save_production_run(job.service, line));
  return rewrapped("inspect", [&]() -> Result<void, AppErrorV1> {
    KIV_TRY_VOID(begin_recorded_step(job.service, line, job.task, "inspect", "Identify actual Avatar and outfit prefabs"));
    return inspect_run_in_unity_and_record_facts(job.service, line, job.task);
  });
}

// Uses the same "inspect" key as the inspection after a material change, so a plan with both
// materials and a rebuild records that step twice. The scene is rebuilt before the inspection so
// that the facts on the line describe the fresh scene and not the one it replaced.
Result<void, AppErrorV1> start_fresh_scene(LineRestoreJob& job) {
  ProductionRun& line = job.line;
  return rewrapped("inspect", [&]() -> Result<void, AppErrorV1> {
    KIV_TRY_VOID(begin_recorded_step(job.service, line, job.task, "inspect",
                                     "Start a fresh work scene for the recorded version"));
    job.changed = true;
    KIV_TRY_VOID(job.replay.rebuild_work_scene(job.service, line));
    line.optimizer.reset();
    return inspect_run_in_unity_and_record_facts(job.service, line, job.task);
  });
}

// The assembly already in the work scene, as the latest facts observed it.
std::optional<AssemblySelection> existing_assembly(const ProductionRun& line) {
  // A missing fact and one that does not parse as a selection both count as no assembly, which
  // sends `assemble` down the path that builds a new one.
  const json::Value* observed = find_line_fact(line.result, {"observedSelection"});
  if (observed == nullptr) return std::nullopt;
  auto selection = json::from_value<AssemblySelection>(*observed);
  if (!selection) return std::nullopt;
  return std::move(selection).value();
}

// Gives the identity needed to edit an avatar in place. A missing fact, a value that is not a
// string and an empty string all give nullopt, so the caller has one case to refuse.
std::optional<std::string> assembled_avatar_identity(const ProductionRun& line) {
  const json::Value* id = find_line_fact(line.result, {"avatarGlobalObjectId"});
  if (id == nullptr || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  return id->get<std::string>();
}

// Works in three stages: check the selection and choose between building and editing, run that
// choice in Unity, then take the result into the line. The line's facts and fingerprints are
// replaced after the cancellation and Editor checks have passed.
Result<void, AppErrorV1> assemble(LineRestoreJob& job, bool fresh_scene) {
  ProductionRun& line = job.line;
  // The plan asks for an assembly only when the version has a selection.
  const AssemblySelection selection = *job.revision.state.selection;
  // Stays empty when a new assembly is to be built; a value means the avatar already in the scene
  // is edited.
  std::optional<RecipeApplyTarget> in_place;
  KIV_TRY_VOID(rewrapped("assembly", [&]() -> Result<void, AppErrorV1> {
    // During the job the line's phase is "restoring", so the selection is checked on a copy whose
    // phase is "ready". The copy is dropped afterwards and the line keeps its own phase.
    ProductionRun ready = line;
    ready.phase = "ready";
    KIV_TRY_VOID(job.replay.read_observed_assembly_selection(ready, selection));
    const std::optional<AssemblySelection> existing =
        fresh_scene ? std::nullopt : existing_assembly(line);
    // An assembly without a known avatar identity is refused instead of being built anew, because
    // an edit in place has to name the avatar it changes.
    if (existing) {
      std::optional<std::string> avatar = assembled_avatar_identity(line);
      if (!avatar) {
        return Err(new_yox_production_error("inspect_required",
                                            "Reinspect the current Avatar identity before editing."));
      }
      in_place = RecipeApplyTarget{std::move(*avatar), std::nullopt,
                                   collect_changed_outfit_source_ids(selection.outfits, existing->outfits)};
    }
    // The step is opened last, so a refused selection or a missing identity returns before an
    // "assembly" step has been recorded.
    return begin_recorded_step(job.service, line, job.task, "assembly", "Assemble the recorded selection");
  }));
  // Fits recorded for outfits outside the selection are left out of what is sent to Unity.
  const std::vector<FitPair> fits = collect_fits_of_selected_outfits(job.revision.state.fits, selection.outfits);
  // The step context lives inside this lambda, so it is gone before the code below starts
  // replacing the line's facts.
  Result<WorkProjectInspection, AppErrorV1> ran = [&] {
    UnityStepContext context = bind_unity_step_to_current_step(job.service, line, job.task);
    // A new assembly starts without optimizer state, while an edit in place leaves the line's
    // state as it stands.
    if (!in_place) {
      line.optimizer.reset();
      return job.replay.assemble_line_selection(job.service, line, selection, fits, context);
    }
    return job.replay.reassemble_line_selection(job.service, line, selection, *in_place, fits, context);
  }();
  if (!ran) return Err(rewrap_error_as_yox_production_error(std::move(ran).error(), "assembly"));
  // Cancellation is checked before the result is taken over, so a cancelled job goes to the undo
  // without adopting the new facts.
  KIV_TRY_VOID(fail_if_task_cancelled(job.task, std::string(kYoxProductionCorrelationId)));
  WorkProjectInspection inspection = std::move(ran).value();
  // A result produced by a different Editor version than the line records is rejected before any
  // of it reaches the line.
  if (inspection.editor_version != line.editor.version) {
    return Err(rewrap_error_as_yox_production_error(
        new_yox_production_error("editor_drift", "The actual Editor version changed."), "assembly"));
  }
  job.changed = true;
  line.result = std::move(inspection.result);
  line.unity_fingerprint = std::move(inspection.project_fingerprint);
  update_osc_gimmick_optimizer_warning(line);
  return rewrapped("assembly", [&]() -> Result<void, AppErrorV1> {
    KIV_TRY(const ProductionStepRunners* steps, require_production_steps(job.service));
    // The guard is held until the lambda returns, so progress stays published while the project is
    // fingerprinted.
    ProductionProgressTable::Release guard = steps->publish_unity_progress(job.service, line, job.task);
    KIV_TRY(std::string fingerprint,
            job.service.adapter().fingerprint_work_project(line.project_root, FingerprintOptions{}));
    // This fingerprint is taken after the assembly and therefore covers the files it wrote. It is
    // kept apart from `unity_fingerprint`, which came with the inspection.
    line.project_fingerprint = std::move(fingerprint);
    line.completed_at = job.service.now_text();
    return ok;
  });
}

Result<void, AppErrorV1> write_lighting(LineRestoreJob& job) {
  return rewrapped("lighting", [&]() -> Result<void, AppErrorV1> {
    KIV_TRY_VOID(begin_recorded_step(job.service, job.line, job.task, "lighting",
                                     "Write back the recorded lighting values"));
    KIV_TRY(const ProductionStepRunners* steps, require_production_steps(job.service));
    KIV_TRY_VOID(steps->apply_recorded_lighting_limits(job.service, job.line, job.plan.lighting, job.task));
    job.changed = true;
    return ok;
  });
}

// Runs the fixes listed in the plan, which can be fewer than the version recorded. The full list
// is merged into the line by `write_back_recorded_fields`.
Result<void, AppErrorV1> run_sdk_fixes(LineRestoreJob& job) {
  return rewrapped("sdk_fix", [&]() -> Result<void, AppErrorV1> {
    KIV_TRY_VOID(begin_recorded_step(job.service, job.line, job.task, "sdk_fix", "Run the recorded SDK fixes"));
    KIV_TRY(const ProductionStepRunners* steps, require_production_steps(job.service));
    KIV_TRY_VOID(steps->run_sdk_fix_step(job.service, job.line, job.plan.sdk_fixes, job.task));
    job.changed = true;
    return ok;
  });
}

// Runs even when the plan asks for no other step. Facts taken by an earlier inspection would
// predate the assembly, lighting and SDK fixes, so this one comes after them.
Result<void, AppErrorV1> reinspect(LineRestoreJob& job) {
  return rewrapped("reinspect", [&]() -> Result<void, AppErrorV1> {
    KIV_TRY_VOID(begin_recorded_step(job.service, job.line, job.task, "reinspect",
                                     "Verify the restored project in Unity"));
    return inspect_run_in_unity_and_record_facts(job.service, job.line, job.task);
  });
}

Result<void, AppErrorV1> switch_optimizer(LineRestoreJob& job) {
  // Any action other than Enable is treated as disable here, so the caller must rule out Unchanged
  // first, as `run_line_restore_job` does.
  const bool enable = job.plan.optimizer == OptimizerAction::Enable;
  return rewrapped("optimizer", [&]() -> Result<void, AppErrorV1> {
    KIV_TRY_VOID(begin_recorded_step(job.service, job.line, job.task, "optimizer",
                                     enable ? "Enable Avatar Optimizer from the recorded version"
                                            : "Disable Avatar Optimizer from the recorded version"));
    KIV_TRY_VOID(job.replay.run_optimizer_measure_step(job.service, job.line, enable, job.task));
    job.changed = true;
    return ok;
  });
}

// Called once all steps have succeeded. It takes its decisions from the plan and from `before`,
// because `line.phase` reads "restoring" by now and no longer tells what the line was.
void write_back_recorded_fields(LineRestoreJob& job) {
  ProductionRun& line = job.line;
  const RevisionState& state = job.revision.state;
  line.selection = state.selection;
  line.applied_fits = state.fits;
  std::vector<std::string> fixes = state.sdk_fixes;
  // Builds a union with the version's fixes first. With "a", "b" in the version and "b", "c"
  // applied before the restore, the line ends with "a", "b", "c".
  for (const std::string& fix : job.before.sdk_fixes_applied) {
    if (std::find(fixes.begin(), fixes.end(), fix) == fixes.end()) fixes.push_back(fix);
  }
  line.sdk_fixes_applied = std::move(fixes);
  const bool materials_or_fresh = job.plan.materials || job.plan.rebuild;
  // Changed materials or a fresh scene without an assembly leave nothing completed, so the old
  // time is cleared. When an assembly ran, it has already set a new time, which must stay.
  if (materials_or_fresh && !job.plan.assembly) line.completed_at.reset();
  // An assembly gives "succeeded"; changed materials or a fresh scene alone give "ready". If the
  // plan held just lighting, a line that was "succeeded" stays so, while one in a phase other than
  // "succeeded" or "ready" becomes "ready".
  if (job.plan.assembly) {
    line.phase = "succeeded";
  } else if (materials_or_fresh || (job.before.phase != "succeeded" && job.before.phase != "ready")) {
    line.phase = "ready";
  } else {
    line.phase = job.before.phase;
  }
}

// After a failed job: the line members the replay may have changed go back
// to their values from before the restore, and the observed result no
// longer describes the work project.
void put_back_line_fields(LineRestoreJob& job) {
  ProductionRun& line = job.line;
  line.choices = job.before.choices;
  line.sources = job.before.sources;
  line.selection = job.before.selection;
  line.applied_fits = job.before.applied_fits;
  line.optimizer = job.before.optimizer;
  line.sdk_fixes_applied = job.before.sdk_fixes_applied;
  line.result = json::Value(nullptr);
}

}  // namespace detail_restore_apply

// The order matters: materials are imported before the scene and assembly that use them, lighting
// and SDK fixes act on the assembled result, and the inspection follows them all. The version's
// remaining fields are written last, so a failure in any step leaves the line's selection and
// applied fits untouched.
Result<void, AppErrorV1> run_line_restore_job(LineRestoreJob& job) {
  namespace d = detail_restore_apply;
  KIV_TRY_VOID(d::protect_current(job));
  if (job.plan.materials) KIV_TRY_VOID(d::change_materials(job));
  if (job.plan.rebuild) KIV_TRY_VOID(d::start_fresh_scene(job));
  // After a rebuild the flag forces a new assembly, whatever selection the line's facts still
  // report.
  if (job.plan.assembly) KIV_TRY_VOID(d::assemble(job, job.plan.rebuild));
  if (!job.plan.lighting.empty()) KIV_TRY_VOID(d::write_lighting(job));
  if (!job.plan.sdk_fixes.empty()) KIV_TRY_VOID(d::run_sdk_fixes(job));
  KIV_TRY_VOID(d::reinspect(job));
  if (job.plan.optimizer != OptimizerAction::Unchanged) KIV_TRY_VOID(d::switch_optimizer(job));
  // Last point at which a cancellation turns the job into a failure; what follows just assigns
  // fields in memory.
  KIV_TRY_VOID(fail_if_task_cancelled(job.task, std::string(kYoxProductionCorrelationId)));
  d::write_back_recorded_fields(job);
  return ok;
}

// Everything up to the phase change works on a local copy of the line and can return without
// having altered it. From there on failures are kept in `outcome`, so that the undo and the
// closing of the task run for them too.
Result<void, AppErrorV1> apply_line_restore(const ProductionService& service, const RestoreReplayRunners& replay,
                                            std::string_view run_id, std::string_view revision_id,
                                            std::string_view plan_digest, TaskContext& task) {
  namespace d = detail_restore_apply;
  KIV_TRY(json::Value review, review_line_restore(service, run_id, revision_id));
  const auto reviewed = review.find("planDigest");
  // A review without a digest, or with one that is not a string, is treated like a digest that
  // moved.
  if (reviewed == review.end() || !reviewed->is_string() || reviewed->get<std::string>() != plan_digest) {
    return Err(new_yox_production_error("plan_drift",
                                        "The project or version record changed. Review the restore again."));
  }
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  const auto found = std::find_if(line.revisions.begin(), line.revisions.end(),
                                  [&](const ProductionRevision& revision) { return revision.id == revision_id; });
  if (found == line.revisions.end()) return Err(d::revision_missing_error());
  // Copied out of the list because recording a revision below can change `line.revisions` and
  // invalidate the iterator.
  ProductionRevision revision = *found;
  KIV_TRY_VOID(check_revision_sources_available(service, revision.state.sources));
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  // The plan compares the line with the version, and the baseline keeps the line's old phase, so
  // both must be built before the fields below are overwritten.
  RevisionReplayPlan plan = build_revision_replay_plan(line, revision);
  RestoreBaseline before{line.phase,        line.sdk_fixes_applied, line.selection, line.applied_fits,
                         line.optimizer,    line.choices,           line.sources};
  const auto edited = review.find("editedInUnity");
  const bool edited_in_unity = edited != review.end() && edited->is_boolean() && edited->get<bool>();

  line.task_id = task.task_id;
  line.phase = "restoring";
  line.error.reset();
  line.recovery.reset();
  line.confirmed_digest.reset();
  // The job refers to `line` and `task` but owns the revision, baseline and plan moved into it, so
  // the local variables must not be read after this.
  LineRestoreJob job{service, replay, line, task, std::move(revision), std::string(plan_digest), std::move(before),
                     std::move(plan), {}, false};
  // Recorded before the first step runs, while the line's selection, sources and fits still
  // describe the present state.
  job.ids.hold(steps->record_line_revision(line, ProductionStepKind::Restore, edited_in_unity));

  Result<void, AppErrorV1> outcome = run_line_restore_job(job);
  if (!outcome) {
    // Any step after the protecting snapshot may have changed the project,
    // whether or not it got to say so: undo from the snapshot whenever one
    // was taken, and put back what the line recorded before.
    const bool protected_project = job.ids.snapshot_id.has_value();
    undo_protected_job_failure(service, line, job.ids);
    if (protected_project) d::put_back_line_fields(job);
  }
  // Success and failure both end here, so the task is closed and snapshots are pruned either way.
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

}  // namespace kiv::orchestrator
