/*
 * Carries one outfit removal from review to finished record. The review reads the stored line,
 * picks the outfit's inventory out of the last inspection and returns it with a digest; the apply
 * runs that same review again and goes on only when the caller's digest still matches. The job
 * then protects the project, lets the editor delete, compares the reported ids with the inventory,
 * inspects again and only then edits the line's selection and fits. The snapshot id in the shared
 * `ProtectedStepIds` decides whether a failed job has anything to undo.
 */
#include "orchestrator/yox_production/outfit_removal/outfit_removal.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/fits/outfit_fit_lists.hpp"
#include "orchestrator/yox_production/jobs/material_change.hpp"
#include "orchestrator/yox_production/lines/line_lookups.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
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
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"
#include "orchestrator/yox_recipe_materials/facts_evidence.hpp"

namespace kiv::orchestrator {

namespace detail_outfit_removal {

// The returned reference points into `result`, which must outlive it, or to one shared empty
// object when there are no facts. That lets the evidence check run without a null case. A "facts"
// key holding null counts as present and is returned as it stands.
const json::Value& facts_or_empty(const json::Value& result) {
  static const json::Value kEmpty = json::Value::object();
  const json::Value* facts = result.is_object() && result.contains("facts") ? &result["facts"] : nullptr;
  return facts != nullptr ? *facts : kEmpty;
}

// The facts' list at `key` read as records; none when it is missing or does
// not read.
template <class Record>
std::optional<std::vector<Record>> read_fact_list(const json::Value& result, std::string_view key) {
  const json::Value* listed = find_line_fact(result, {key});
  // An empty array is not a failure: it gives an empty vector, so a caller that needs an entry has
  // to test for that as well.
  if (listed == nullptr || !listed->is_array()) return std::nullopt;
  std::vector<Record> records;
  records.reserve(listed->size());
  for (const json::Value& entry : *listed) {
    // One unreadable entry discards the whole list, so nobody decides on the basis of a partial
    // inventory.
    auto record = json::from_value<Record>(entry);
    if (!record) return std::nullopt;
    records.push_back(std::move(record).value());
  }
  return records;
}

AppErrorV1 different_object_set_error() {
  return new_yox_production_error("outfit_removal_unverified", "Unity deleted a different object set.");
}

// What the failed job's line gets back from before the apply once its
// project was restored: the inspection's records and the outfit it wore.
void put_back_assembly_records(ProductionRun& line, const ProductionRun& before) {
  put_back_inspection_records(line, before);
  line.applied_fits = before.applied_fits;
  line.selection = before.selection;
  line.confirmed_digest = before.confirmed_digest;
}

}  // namespace detail_outfit_removal

AppErrorV1 new_outfit_removal_unverified_error() {
  return new_yox_production_error("outfit_removal_unverified", "Unity did not report the deleted object identities.");
}

AppErrorV1 new_removal_inventory_unreadable_error() {
  return new_yox_production_error("inspect_required", "Reinspect to obtain the owned-object removal inventory.");
}

// The revision and both fingerprints are bound along with the inventory, so a confirmation stops
// matching once the line moves on. A plan reviewed at revision 7 gets another digest at revision
// 8, even if the listed objects are the same. Adding, dropping or renaming a key here changes
// every digest and makes plans already handed out stale.
std::string compute_outfit_removal_digest(const ProductionRun& line, const OutfitRemoval& removal) {
  json::Value bound = json::Value::object();
  bound["runId"] = line.run_id;
  bound["revision"] = line.revision;
  bound["projectFingerprint"] = line.project_fingerprint;
  bound["unityFingerprint"] = line.unity_fingerprint;
  bound["selection"] = line.selection ? json::to_value(*line.selection) : json::Value(nullptr);
  bound["removal"] = json::to_value(removal);
  return common::sha256_hex(json::write_compact(bound));
}

bool deleted_ids_match_inventory(const OutfitRemoval& removal, const std::vector<std::string>& deleted) {
  // Equal counts are needed because the loop below only proves that each reported id was expected,
  // not that every expected id was reported.
  if (deleted.size() != removal.objects.size()) return false;
  // Hashed rather than pairwise: inventories hold up to 8192 objects. Each
  // reported id must take one expected id out, so a repeated id fails.
  std::unordered_set<std::string_view> expected;
  // The set holds views into the strings of `removal`, which stay unchanged for the whole call.
  expected.reserve(removal.objects.size());
  for (const OutfitRemovalObject& object : removal.objects) expected.insert(object.global_object_id);
  // A smaller set means the inventory itself repeats an id, and such an inventory matches nothing.
  if (expected.size() != removal.objects.size()) return false;
  for (const std::string& id : deleted) {
    // For an inventory of A and B, a report of A, A passes the count check, but the second A finds
    // nothing left to erase and fails. A report of B, A empties the set and passes.
    if (expected.erase(id) == 0) return false;
  }
  return true;
}

Result<json::Value, AppErrorV1> review_outfit_removal(const ProductionService& service, std::string_view run_id,
                                                      std::string_view source_id) {
  namespace d = detail_outfit_removal;
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  if (recipes->requires_face_tracking_manual_replay(line)) return Err(face_tracking_manual_replay_error());
  KIV_TRY_VOID(
      check_completed_line_unchanged(service, line, "Inspect the completed line before removing an outfit."));
  const std::vector<OutfitSelection>& outfits = line.selection->outfits;
  // The outfit is looked up in the line's recorded selection, so an inventory entry alone is not
  // enough to make an outfit removable.
  const bool worn = std::any_of(outfits.begin(), outfits.end(),
                                [&](const OutfitSelection& outfit) { return outfit.source_id == source_id; });
  if (!worn) {
    return Err(new_yox_production_error("outfit_invalid", "Select one outfit the active Avatar currently wears."));
  }
  // With one outfit recorded the removal is refused; with two, one may go and one remains.
  if (outfits.size() < 2) {
    return Err(new_yox_production_error("last_outfit",
                                        "This production face requires at least one outfit to remain. Use a "
                                        "separate line to prepare a bare Avatar."));
  }
  // The evidence is checked before the list is read, so a refusal from that check takes precedence
  // over the request to reinspect below.
  KIV_TRY_VOID(read_outfit_removal_evidence(d::facts_or_empty(line.result)));
  const std::optional<std::vector<OutfitRemoval>> inventories =
      d::read_fact_list<OutfitRemoval>(line.result, "outfitRemoval");
  if (!inventories) return Err(new_removal_inventory_unreadable_error());
  const OutfitRemoval* removal = find_outfit_removal(*inventories, source_id);
  if (removal == nullptr) {
    return Err(new_yox_production_error("inspect_required", "Reinspect the outfit's owned-object inventory."));
  }
  if (!removal->blocked_reason.empty()) {
    return Err(new_yox_production_error("outfit_removal_blocked", "Removal is blocked: " + removal->blocked_reason +
                                                                      ". Reinspect or resolve it in Unity."));
  }
  const json::Value* avatar = find_line_fact(line.result, {"avatarGlobalObjectId"});
  // A missing or non-text identity is treated like a changed one: the inventory is only usable for
  // the Avatar it was taken from.
  if (avatar == nullptr || !avatar->is_string() || avatar->get<std::string>() != removal->avatar_global_object_id) {
    return Err(new_yox_production_error("inspect_required", "The active Avatar's identity changed."));
  }
  json::Value plan = json::Value::object();
  plan["schemaVersion"] = "0.1";
  plan["runId"] = line.run_id;
  plan["planDigest"] = compute_outfit_removal_digest(line, *removal);
  plan["removal"] = json::to_value(*removal);
  return plan;
}

Result<void, AppErrorV1> run_outfit_removal_job(OutfitRemovalJob& job) {
  namespace d = detail_outfit_removal;
  ProductionRun& line = job.line;
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(job.service));
  // This comes before any deletion, because the ids it leaves in `job.ids` are what the apply
  // needs to put the project back. A failure up to the point where the snapshot id is set has
  // nothing to undo.
  KIV_TRY_VOID(protect_line_work_project(job.service, *steps, line, job.task, job.ids,
                                         ProductionStepKind::OutfitRemoval,
                                         [](ProductionRun& run) { run.snapshot_sources.reset(); }));

  KIV_TRY_VOID(begin_recorded_step(job.service, line, job.task, "outfit_removal",
                                   "Remove the confirmed owned outfit and its switch"));
  // The context lives only inside this lambda, so it is gone before the receipt is examined and
  // before the next step begins.
  Result<WorkProjectInspection, AppErrorV1> receipt = [&] {
    UnityStepContext context = bind_unity_step_to_current_step(job.service, line, job.task);
    return job.service.adapter().remove_outfit(line, job.removal, context);
  }();
  if (!receipt) return Err(std::move(receipt).error());
  KIV_TRY_VOID(read_outfit_removal_evidence(d::facts_or_empty(receipt->result)));
  const std::optional<std::vector<OutfitRemovalApplied>> applied =
      d::read_fact_list<OutfitRemovalApplied>(receipt->result, "outfitRemovalApplied");
  // The empty case must be refused here, since the next line takes the last entry and `back()` on
  // an empty vector is undefined.
  if (!applied || applied->empty()) return Err(new_outfit_removal_unverified_error());
  const OutfitRemovalApplied& entry = applied->back();
  // The receipt must come from the line's own editor version and name the same source and Avatar
  // as the reviewed plan. Any mismatch fails the job after the deletion, which leads the apply to
  // undo it.
  if (receipt->editor_version != line.editor.version || entry.source_id != job.source_id ||
      entry.avatar_global_object_id != job.removal.avatar_global_object_id ||
      !deleted_ids_match_inventory(job.removal, entry.deleted_object_ids)) {
    return Err(d::different_object_set_error());
  }

  // Cancellation is looked at before and after the inspection. Either one ends the job as a
  // failure, so a cancelled removal is undone and not left half recorded.
  KIV_TRY_VOID(fail_if_task_cancelled(job.task, std::string(kYoxProductionCorrelationId)));
  KIV_TRY_VOID(begin_recorded_step(job.service, line, job.task, "inspect", "Recheck the remaining outfits in Unity"));
  KIV_TRY_VOID(inspect_run_in_unity_and_record_facts(job.service, line, job.task));
  KIV_TRY_VOID(fail_if_task_cancelled(job.task, std::string(kYoxProductionCorrelationId)));
  // Compares the fresh facts with the copy taken before the job, so it must run while `line` still
  // lists the removed outfit and after the inspection has recorded its facts.
  KIV_TRY_VOID(verify_outfit_removal_facts(job.before, line, job.source_id));

  // The records change only once every check has passed. The confirmed digest is cleared because
  // the selection it was given for no longer holds.
  if (line.selection) remove_outfit_selections_of_source(line.selection->outfits, job.source_id);
  remove_applied_fits_of_source(line.applied_fits, job.source_id);
  line.phase = "succeeded";
  line.confirmed_digest.reset();
  return ok;
}

Result<void, AppErrorV1> apply_outfit_removal(const ProductionService& service, std::string_view run_id,
                                              std::string_view source_id, std::string_view plan_digest,
                                              bool confirmed, TaskContext& task) {
  namespace d = detail_outfit_removal;
  if (!confirmed) {
    return Err(new_yox_production_error("confirmation_required",
                                        "Confirm the outfit, its menu and all listed scene additions before removal."));
  }
  KIV_TRY_VOID(ensure_run_project_not_open(service, run_id));
  // Running the whole review again repeats its refusals against the present state and yields the
  // digest to compare; the caller supplies only the digest, never the inventory to delete.
  KIV_TRY(json::Value plan, review_outfit_removal(service, run_id, source_id));
  if (plan["planDigest"].get<std::string>() != plan_digest) {
    return Err(new_yox_production_error("plan_drift", "Review the current removal inventory again."));
  }
  auto removal = json::from_value<OutfitRemoval>(plan["removal"]);
  if (!removal) return Err(yox_store_error_from_json_error(removal.error().message));

  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  // The copy must be taken before the line is claimed, so that it holds the state from before the
  // job. The job refers to it, and a failed run is put back from it.
  const ProductionRun before = line;
  KIV_TRY_VOID(check_run_project_unchanged(service, line));
  claim_line_for_job(line, task);

  ProtectedStepIds ids;
  OutfitRemovalJob job{service, line, task, ids, std::move(removal).value(), std::string(source_id), before};
  Result<void, AppErrorV1> outcome = run_outfit_removal_job(job);
  // The order of the tests matters: undo runs only for a failure that has a snapshot, and the old
  // records return only when the undo reports success. Otherwise the line would describe an
  // assembly the project may not show.
  if (!outcome && ids.snapshot_id && undo_protected_job_failure(service, line, ids)) {
    d::put_back_assembly_records(line, before);
  }
  // The job's own outcome is passed on even after a successful undo, so the task still ends with
  // the original error.
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

}  // namespace kiv::orchestrator
