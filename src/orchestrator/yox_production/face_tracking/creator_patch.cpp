/*
 * Plans, runs and, on failure, undoes one creator menu patch on a completed line. The review
 * builds a plan from the stored line and hashes it; the apply builds the plan again, compares the
 * digests and only then claims the line and starts the job. The job changes the line through a
 * reference and fills the id slots, and the apply reads the snapshot slot afterwards to learn
 * whether there is anything to restore. Once the job has run, success and failure both leave
 * through `finish_production_task_and_prune`.
 */
#include "orchestrator/yox_production/face_tracking/creator_patch.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/face_tracking/avatar_facts.hpp"
#include "orchestrator/yox_production/jobs/material_change.hpp"
#include "orchestrator/yox_production/lines/line_lookups.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/job_undo.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "orchestrator/yox_recipe_materials/facts_evidence.hpp"

namespace kiv::orchestrator {

namespace detail_creator_patch {

// Matched against the job's error code to single out the failure after which the project is not
// restored; the same text ends the recovery note on the line.
constexpr std::string_view kProcessCleanupUnverified = "kiv.yox_production.process_cleanup_unverified";

// The non-empty text at `path` of the result's facts.
std::optional<std::string> fact_text(const json::Value& result, std::initializer_list<std::string_view> path) {
  const json::Value* value = find_line_fact(result, path);
  // A missing value, another JSON type and an empty string all become absent, so callers have one
  // case to handle. The type test has to come before `get`.
  if (value == nullptr || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// Only a literal true counts: a missing flag, a null or a text "true" reads as unmarked. The job
// asks this twice, of the session's receipt and of the line's facts after the inspection.
bool manual_replay_marked(const json::Value& result) {
  const json::Value* flag = find_line_fact(result, {"faceTracking", "manualReplayRequired"});
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

}  // namespace detail_creator_patch

// Checks run from the line as a whole to the single menu, and the first refusal ends the review.
// The plan is built from stored facts alone, so an unchanged line and menu give the same digest on
// the next call, which the apply depends on.
Result<json::Value, AppErrorV1> review_face_tracking_patch(const ProductionService& service, std::string_view run_id,
                                                           std::string_view menu_id) {
  namespace d = detail_creator_patch;
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY_VOID(
      check_completed_line_unchanged(service, line, "Inspect a completed line before adding face tracking."));
  // An absent fact is passed on as JSON null, here and for the menu list below, so the readers
  // judge absence together with malformed data.
  const json::Value* face_tracking = find_line_fact(line.result, {"faceTracking"});
  KIV_TRY_VOID(read_face_tracking_evidence(face_tracking != nullptr ? *face_tracking : json::Value(nullptr)));
  const json::Value* listed = find_line_fact(line.result, {"faceTracking", "patchMenus"});
  auto menus = read_face_tracking_menus(listed != nullptr ? *listed : json::Value(nullptr));
  if (!menus) return Err(yox_store_error_from_json_error(menus.error().message));
  // The result is a plain pointer that is used until the plan has copied the menu, so `menus` has
  // to stay alive and unmodified up to that point.
  const FaceTrackingMenu* menu = choose_face_tracking_menu(*menus, menu_id, line.sources);
  if (menu == nullptr) {
    return Err(new_yox_production_error("face_tracking_menu_unavailable",
                                        "Select an unambiguous imported menu from the latest inspection."));
  }
  std::optional<std::string> avatar = d::fact_text(line.result, {"avatarGlobalObjectId"});
  if (!avatar) return Err(new_yox_production_error("inspect_required", "The owned Avatar identity is missing."));

  json::Value plan = json::Value::object();
  plan["schemaVersion"] = "0.1";
  plan["runId"] = line.run_id;
  // The revision and the two fingerprints tie the digest to one state of the line: a plan reviewed
  // at revision 4 no longer matches once the line is at revision 5, even for the same menu.
  plan["revision"] = line.revision;
  plan["projectFingerprint"] = line.project_fingerprint;
  plan["unityFingerprint"] = line.unity_fingerprint;
  plan["menu"] = json::to_value(*menu);
  plan["avatarGlobalObjectId"] = std::move(*avatar);
  plan["execution"] = "interactive_editor";
  plan["replay"] = "manual";
  plan["requiresTrustedCodeConfirmation"] = true;
  plan["warning"] = std::string(kCreatorPatchWarning);
  // The right side of an assignment is evaluated first, so the hashed text does not yet contain
  // "planDigest". Inserting that key earlier would hash a twelfth member and change the digest.
  plan["planDigest"] = common::sha256_hex(json::write_compact(plan));
  return plan;
}

// Returns at the first error without undoing anything; the caller does that, guided by `job.ids`.
// The order matters: the snapshot has to exist before creator code runs, and the comparison at the
// end needs the facts of a fresh inspection.
Result<void, AppErrorV1> run_face_tracking_patch_job(FaceTrackingPatchJob& job) {
  namespace d = detail_creator_patch;
  ProductionRun& line = job.line;
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(job.service));
  KIV_TRY_VOID(protect_line_work_project(job.service, *steps, line, job.task, job.ids,
                                         ProductionStepKind::FaceTracking,
                                         [](ProductionRun& run) { run.snapshot_sources.reset(); }));

  KIV_TRY_VOID(begin_recorded_step(job.service, line, job.task, "face_tracking", "Complete the creator patch in Unity"));
  // The lambda ends the context's life with the adapter call. The context is bound to the step
  // that is current now, and the next `begin_recorded_step` starts a different one.
  Result<WorkProjectInspection, AppErrorV1> receipt = [&] {
    UnityStepContext context = bind_unity_step_to_current_step(job.service, line, job.task);
    return job.service.adapter().apply_face_tracking_patch(line, job.patch, context);
  }();
  if (!receipt) return Err(std::move(receipt).error());
  if (!d::manual_replay_marked(receipt->result)) {
    return Err(new_yox_production_error("receipt_invalid",
                                        "The creator session did not record its manual replay boundary."));
  }

  KIV_TRY_VOID(begin_recorded_step(job.service, line, job.task, "inspect", "Check the patched Avatar"));
  KIV_TRY_VOID(inspect_run_in_unity_and_record_facts(job.service, line, job.task));
  // Asked before success is recorded, so a cancellation during the inspection still takes the
  // failure path and the snapshot is restored.
  KIV_TRY_VOID(fail_if_task_cancelled(job.task, std::string(kYoxProductionCorrelationId)));
  // An Avatar id missing from the new facts is an empty optional, which never equals the planned
  // text, so a lost identity is refused just like a different one.
  if (!recorded_selection_matches_observed(line) ||
      d::fact_text(line.result, {"avatarGlobalObjectId"}) != job.patch.avatar_global_object_id ||
      !d::manual_replay_marked(line.result)) {
    return Err(new_yox_production_error("face_tracking_target_changed",
                                        "The patch did not retain the owned Avatar and its outfits."));
  }
  line.phase = "succeeded";
  line.confirmed_digest.reset();
  // The restore point must predate the first patch.
  if (!(line.ft_pre_patch_snapshot && job.manual_replay_before)) line.ft_pre_patch_snapshot = job.ids.snapshot_id;
  return ok;
}

Result<void, AppErrorV1> apply_face_tracking_patch(const ProductionService& service, std::string_view run_id,
                                                   std::string_view menu_id, std::string_view plan_digest,
                                                   bool confirmed, TaskContext& task) {
  namespace d = detail_creator_patch;
  // Tested before anything is read, so an unconfirmed call costs nothing and gets this error
  // whatever state the line is in.
  if (!confirmed) {
    return Err(new_yox_production_error("confirmation_required",
                                        "The player must confirm this creator code and its replay limits."));
  }
  KIV_TRY_VOID(ensure_run_project_not_open(service, run_id));
  KIV_TRY(json::Value plan, review_face_tracking_patch(service, run_id, menu_id));
  // The plan is rebuilt here and only its digest is compared with the caller's, so any change to a
  // hashed member since the review ends in "plan_drift".
  if (plan["planDigest"].get<std::string>() != plan_digest) {
    return Err(new_yox_production_error("plan_drift", "Review the current creator patch again."));
  }
  FaceTrackingPatch patch{std::string(menu_id), plan["avatarGlobalObjectId"].get<std::string>(), true};

  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  // Copied before the claim and the job change the line. Taken any later, the copy could hold the
  // failed patch's observations, and putting them back would undo nothing.
  const ProductionRun before = line;
  // Has to be asked before the job runs. When false, the job stores its own snapshot id as the
  // restore point; when true, an id already stored is kept.
  const bool manual_replay_before = recipes->requires_face_tracking_manual_replay(line);
  claim_line_for_job(line, task);

  // The job holds `ids` and `line` by reference, so what it wrote before failing is still readable
  // here after it returns.
  ProtectedStepIds ids;
  FaceTrackingPatchJob job{service, line, task, ids, std::move(patch), manual_replay_before};
  Result<void, AppErrorV1> outcome = run_face_tracking_patch_job(job);
  if (!outcome && ids.snapshot_id) {
    if (outcome.error().code == d::kProcessCleanupUnverified) {
      // The creator's processes may still write into the project: restoring
      // now could be overwritten. The snapshot and the revision stay.
      line.recovery = "restore_failed: " + std::string(d::kProcessCleanupUnverified);
    } else if (undo_protected_job_failure(service, line, ids)) {
      // Reached only when the undo reports success, because the earlier observations describe the
      // project only once its files are back.
      put_back_inspection_records(line, before);
    }
  }
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

}  // namespace kiv::orchestrator
