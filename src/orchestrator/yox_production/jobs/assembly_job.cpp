/*
 * Turns a reviewed plan into changes in the Unity work project and into facts on the production
 * line. The confirmed plan and the Recipe application each build an AssemblyRequest and end in the
 * same job, which checks for project drift, claims the line and then runs snapshot, optional base
 * reset, binding, optional replay and record in that order. The steps share one ProductionRun,
 * which they change in place, and one ProtectedStepIds, through which the failure path learns what
 * was protected. Facts copied before the first step go back into the line only when the project
 * itself was restored.
 */
#include "orchestrator/yox_production/jobs/assembly_job.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/fits/outfit_fit_lists.hpp"
#include "orchestrator/yox_production/fits/plan_fit_helpers.hpp"
#include "orchestrator/yox_production/jobs/optimizer_job.hpp"
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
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

namespace detail_assembly_job {

// What a failed assembly puts back once the project is restored.
struct AssemblyBackup {
  std::vector<PrefabCandidate> prefabs;
  std::string unity_fingerprint;
  std::string project_fingerprint;
  json::Value result;
  // Binding and a base reset can both clear the line's optimizer state, so a copy is needed to put
  // it back.
  std::optional<OptimizerState> optimizer;
};

// Gives one request per fit in the same order, carrying only the source id and the objects. An
// empty list stays empty, and duplicates are not merged.
std::vector<GarmentFitRequest> garment_fit_requests(const std::vector<AppliedFit>& fits) {
  std::vector<GarmentFitRequest> requests;
  requests.reserve(fits.size());
  for (const AppliedFit& fit : fits) requests.push_back({fit.source_id, fit.objects});
  return requests;
}

// The Avatar identity a result's facts name, when they name one.
std::optional<std::string> avatar_identity(const json::Value& result) {
  // A missing fact and one that is not a string both give nullopt. An empty string is returned as
  // it is, so a caller that needs a usable identity has to test for emptiness too.
  const json::Value* id = find_line_fact(result, {"avatarGlobalObjectId"});
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace detail_assembly_job

// Unity must show the reviewed Recipe outcome on the target: the requested
// Avatar and every requested outfit as asked, in the fields that apply to it
// (`selection_shows_as_requested`), and the same Avatar identity (or a new
// one when a copy was asked for).
Result<void, AppErrorV1> check_recipe_outcome(const json::Value& result, const AssemblySelection& requested,
                                              const RecipeApplyTarget& target) {
  // Covers facts that are absent or cannot be read. A readable outcome that differs gets the same
  // error code further down, with another message.
  const auto unverified = [] {
    return Err(new_yox_production_error("recipe_result_unverified",
                                        "Unity did not verify the resulting Recipe settings."));
  };
  const json::Value* observed_value = find_line_fact(result, {"observedSelection"});
  if (observed_value == nullptr) return unverified();
  auto observed = json::from_value<AssemblySelection>(*observed_value);
  if (!observed) return unverified();
  bool matches = selection_shows_as_requested(requested, *observed);
  const std::optional<std::string> identity = detail_assembly_job::avatar_identity(result);
  // Without a copy key the identity must stay the same: for target "A", "A" passes and "B" fails.
  // With a key it is the other way round. The emptiness test matters most for a copy, because an
  // empty identity would differ from the target and so pass as a new Avatar.
  if (matches) {
    matches = identity && !identity->empty() &&
              (target.new_avatar_key ? *identity != target.avatar_global_object_id
                                     : *identity == target.avatar_global_object_id);
  }
  if (!matches) {
    return Err(new_yox_production_error("recipe_result_unverified",
                                        "The observed Avatar does not match the reviewed Recipe outcome."));
  }
  return ok;
}

namespace detail_assembly_job {

// A new Avatar copy, another Avatar identity than the previous facts named,
// or previous facts without an observed selection: the optimizer state no
// longer describes the Avatar.
bool optimizer_state_outdated(const json::Value& previous, const json::Value& current,
                              const std::optional<RecipeApplyTarget>& target) {
  if (target && target->new_avatar_key) return true;
  const std::optional<std::string> before = avatar_identity(previous);
  // These are optionals, so an identity that was known before and is absent now counts as a
  // change. When the previous facts named none, this test decides nothing and the observed
  // selection below does.
  if (before && before != avatar_identity(current)) return true;
  const json::Value* observed = find_line_fact(previous, {"observedSelection"});
  return observed == nullptr || observed->is_null();
}

// Keeps the fits of the outfits this assembly wrote, and only fits of
// outfits the selection still has.
void update_applied_fits(ProductionRun& line, const AssemblyRequest& request) {
  // The sources whose fits this assembly replaces. With a target these are just the ones written
  // onto the existing Avatar; without one, every outfit of the selection is bound again.
  SourceIdSet rebound;
  if (request.target) {
    rebound.insert(request.target->write_source_ids.begin(), request.target->write_source_ids.end());
  } else {
    for (const OutfitSelection& outfit : request.selection.outfits) rebound.insert(outfit.source_id);
  }
  // Old fits of the rebound sources have to go before the new ones are appended, or the removal
  // would take the new ones as well. For outfits A and B with only A written, A's fits are
  // replaced and B's stay as they were.
  remove_applied_fits_in_source_set(line.applied_fits, rebound);
  append_applied_fits_of_sources(line.applied_fits, request.fits, rebound);
  // An outfit that was deselected need not be among the written sources, so its fits are dropped
  // here by comparing with the selection.
  retain_applied_fits_of_selected_outfits(line.applied_fits, request.selection.outfits);
}

// The line's document under the record name, written only when no record
// of that name exists yet.
Result<void, AppErrorV1> write_assembly_record(const ProductionService& service, const ProductionRun& line,
                                               std::string_view plan_digest) {
  const std::filesystem::path target = assembly_record_path(service, line.run_id, plan_digest);
  const std::filesystem::path pending = common::temp_sibling_path(target, common::AtomicWriteOptions{".pending", true});
  auto written = common::write_file_once(target, pending, encode_run_document(line), true);
  // An existing record counts as success, so assembling the same plan again for the same run keeps
  // the first record. Any other write error fails the assembly.
  if (!written && written.error().kind != common::FsErrorKind::AlreadyExists) {
    return Err(yox_store_error_from_io_error(written.error()));
  }
  return ok;
}

// Has Unity build the selection, checks what came back and only then copies the facts into the
// line. An error before that copy leaves the line's previous result and Unity fingerprint in
// place.
Result<void, AppErrorV1> bind_selection(const ProductionService& service, const ProductionStepRunners& steps,
                                        ProductionRun& line, const AssemblyRequest& request, TaskContext& task) {
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "assembly", "Bind selected materials and create their switches"));
  // The lambda limits the life of the step context and the fit list to the adapter call, so the
  // context is gone before the line takes over the new facts.
  HostResult<WorkProjectInspection> assembled = [&] {
    UnityStepContext step = bind_unity_step_to_current_step(service, line, task);
    const std::vector<GarmentFitRequest> fits = garment_fit_requests(request.fits);
    if (request.target) {
      return service.adapter().assemble_avatar_onto_base(line, request.selection, *request.target, fits, step);
    }
    return service.adapter().assemble_avatar(line, request.selection, fits, step);
  }();
  if (!assembled) return Err(std::move(assembled).error());
  // A cancellation that arrived while Unity was working is honoured here, before any new fact
  // reaches the line.
  KIV_TRY_VOID(fail_if_task_cancelled(task, std::string(kYoxProductionCorrelationId)));
  WorkProjectInspection& record = *assembled;
  if (record.editor_version != line.editor.version) {
    return Err(new_yox_production_error("editor_drift", "The actual Editor version changed."));
  }
  // Without a target there is no earlier Avatar identity to hold the result against, so this check
  // applies just to assemblies onto an existing Avatar.
  if (request.target) KIV_TRY_VOID(check_recipe_outcome(record.result, request.selection, *request.target));
  // Compares the old facts with the new ones, so it must run before the next line overwrites
  // line.result and empties the record.
  if (optimizer_state_outdated(line.result, record.result, request.target)) line.optimizer.reset();
  line.result = std::move(record.result);
  line.unity_fingerprint = std::move(record.project_fingerprint);
  update_osc_gimmick_optimizer_warning(line);
  // Ends the line's live Unity progress on every path below.
  ProductionProgressTable::Release live = steps.publish_unity_progress(service, line, task);
  // Read from disk after Unity has finished, this replaces the fingerprint that run_assembly_job
  // stored before the changes. A failure here is a failure of the whole step and leads to the
  // undo.
  KIV_TRY(std::string fingerprint, service.adapter().fingerprint_work_project(line.project_root, FingerprintOptions{}));
  line.project_fingerprint = std::move(fingerprint);
  line.phase = "succeeded";
  line.completed_at = service.now_text();
  return ok;
}

// Replays in a fixed order: lighting, SDK fixes, then the optimizer. The fits inside the
// adjustments are not read here, because binding has already received its fits through the
// request.
Result<void, AppErrorV1> replay_adjustments(const ProductionService& service, const ProductionStepRunners& steps,
                                            ProductionRun& line, const RecipeAdjustments& adjustments,
                                            TaskContext& task) {
  // Records whether lighting or fixes touched the project after binding, which makes the facts
  // taken at binding stale.
  bool rechanged = false;
  if (!adjustments.lighting.empty()) {
    KIV_TRY_VOID(begin_recorded_step(service, line, task, "lighting", "Write the Recipe's recorded lighting values"));
    std::vector<MaterialLighting> entries;
    for (const RecipeLighting& entry : adjustments.lighting) entries.push_back({entry.material, entry.min, entry.max});
    KIV_TRY_VOID(steps.apply_recorded_lighting_limits(service, line, entries, task));
    rechanged = true;
  }
  if (!adjustments.sdk_fixes.empty()) {
    KIV_TRY_VOID(begin_recorded_step(service, line, task, "sdk_fix", "Run the Recipe's recorded SDK fixes"));
    KIV_TRY_VOID(steps.run_sdk_fix_step(service, line, adjustments.sdk_fixes, task));
    rechanged = true;
  }
  // The separate recheck runs only when something changed and no optimizer step follows. Two
  // lighting entries with no fixes and no optimizer give "lighting" then "inspect"; with the
  // optimizer set they give "lighting" then "optimizer". When nothing is recorded, no step runs
  // and the facts from binding stand.
  if (adjustments.optimizer) {
    KIV_TRY_VOID(begin_recorded_step(service, line, task, "optimizer", "Apply the Recipe's Avatar Optimizer setting"));
    KIV_TRY_VOID(run_optimizer_measure_step(service, line, true, task));
  } else if (rechanged) {
    KIV_TRY_VOID(begin_recorded_step(service, line, task, "inspect", "Recheck the assembled project in Unity"));
    KIV_TRY_VOID(inspect_run_in_unity_and_record_facts(service, line, task));
  }
  return ok;
}

// Does everything that the snapshot must be able to undo. The previous selection and optimizer
// state come in as arguments because the caller has already put the requested selection into the
// line.
Result<void, AppErrorV1> assembly_steps(const ProductionService& service, const ProductionStepRunners& steps,
                                        ProductionRun& line, const AssemblyRequest& request,
                                        const std::optional<AssemblySelection>& previous_selection,
                                        const std::optional<OptimizerState>& previous_optimizer, TaskContext& task,
                                        ProtectedStepIds& ids) {
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "snapshot", "Protect the prepared project"));
  KIV_TRY(std::string snapshot_id, service.adapter().protect_work_project(line));
  // The id is handed to the caller's ids right after the snapshot exists, so a failure in any
  // later step can be undone. It is copied here first because the next line moves it away.
  ids.snapshot_id = snapshot_id;
  line.snapshot_id = std::move(snapshot_id);
  // These fields describe what the snapshot contains, which is the state before this assembly and
  // not the requested one.
  line.snapshot_selection = previous_selection;
  line.snapshot_sources.reset();
  line.snapshot_optimizer = previous_optimizer;
  // The revision describes the line as it was before assembling.
  line.selection = previous_selection;
  // The revision has to be recorded while the line still shows the previous selection; ids holds
  // on to it for the failure path.
  ids.hold(steps.record_line_revision(line, request.new_base ? ProductionStepKind::Rebuild : ProductionStepKind::Assembly,
                                      false));
  // The requested selection returns and the line is saved before Unity changes anything, so the
  // stored document already names the snapshot that protects the project.
  line.selection = request.selection;
  KIV_TRY_VOID(save_production_run(service, line));

  if (request.new_base) {
    KIV_TRY_VOID(begin_recorded_step(service, line, task, "inspect", "Start a fresh work scene for the new base"));
    KIV_TRY_VOID(service.adapter().clear_reserved_asset_folder(line));
    // The optimizer state belonged to the Avatar of the old base. It is dropped before the
    // inspection refreshes the facts that binding will compare with.
    line.optimizer.reset();
    KIV_TRY_VOID(inspect_run_in_unity_and_record_facts(service, line, task));
  }
  KIV_TRY_VOID(bind_selection(service, steps, line, request, task));
  if (request.adjustments) {
    KIV_TRY_VOID(replay_adjustments(service, steps, line, *request.adjustments, task));
    // Reached only after a complete replay. A failed one returns earlier and leaves the
    // adjustments in the line, where confirm_assembly_plan looks for them.
    line.recipe_adjustments.reset();
  }
  // The step is closed and the fits are updated before the record is written, because the record
  // is an encoding of the line at that moment. An error from writing it is still an assembly
  // failure and is undone like the others.
  close_running_last_step(line.steps, "succeeded", service.now_text());
  update_applied_fits(line, request);
  return write_assembly_record(service, line, request.plan_digest);
}

}  // namespace detail_assembly_job

// For run "r1" and digest "0123456789abcdef0123" the file is "r1-0123456789abcdef.json". A digest
// shorter than 16 characters is used whole.
std::filesystem::path assembly_record_path(const ProductionService& service, std::string_view run_id,
                                           std::string_view plan_digest) {
  std::string name(run_id);
  name += '-';
  name += plan_digest.substr(0, 16);
  name += ".json";
  return service.data_folder() / "records" / name;
}

// The checks before the claim return directly. Once the line is claimed, every path has to reach
// the finishing call at the end, so the outcome of the steps is kept in a variable instead of
// being returned at once.
Result<void, AppErrorV1> run_assembly_job(const ProductionService& service, ProductionRun& line,
                                          const AssemblyRequest& request, TaskContext& task) {
  using namespace detail_assembly_job;
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  if (recipes->requires_face_tracking_manual_replay(line)) return Err(face_tracking_manual_replay_error());
  KIV_TRY(FingerprintComparison comparison, steps->compare_work_project_fingerprint(service, line));
  if (!comparison.equal) {
    return Err(new_yox_production_error("project_drift", "The project changed before assembly. Reinspect it."));
  }

  // Stored before the backup is made, so a restore puts back the fingerprint just measured and not
  // the one from an earlier job.
  line.project_fingerprint = std::move(comparison.current);
  claim_line_for_job(line, task);
  // Both copies must be taken before the selection is overwritten below; the snapshot and the
  // revision are described with them.
  const std::optional<AssemblySelection> previous_selection = line.selection;
  const std::optional<OptimizerState> previous_optimizer = line.optimizer;
  line.selection = request.selection;
  line.confirmed_digest = request.plan_digest;
  // The selection and the confirmed digest are left out on purpose of the contract: they stay as
  // requested even when the project is restored.
  AssemblyBackup backup{line.prefabs, line.unity_fingerprint, line.project_fingerprint, line.result, line.optimizer};

  // Filled by reference while the steps run, so it still tells what was protected when they return
  // an error.
  ProtectedStepIds ids;
  Result<void, AppErrorV1> outcome =
      assembly_steps(service, *steps, line, request, previous_selection, previous_optimizer, task, ids);
  // The undo is tried only after a failure. If it reports that the project was not restored, the
  // backup is not used, since the old facts would then describe a project that no longer exists.
  if (!outcome && undo_protected_job_failure(service, line, ids)) {
    line.prefabs = std::move(backup.prefabs);
    line.unity_fingerprint = std::move(backup.unity_fingerprint);
    line.project_fingerprint = std::move(backup.project_fingerprint);
    line.result = std::move(backup.result);
    line.optimizer = std::move(backup.optimizer);
  }
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

// Works on its own copy of the stored line and saves nothing itself, so each early return leaves
// the store untouched. The order of the checks decides which error the user sees first.
Result<void, AppErrorV1> confirm_assembly_plan(const ProductionService& service, std::string_view run_id,
                                               const AssemblySelection& selection, std::string_view plan_digest,
                                               bool differences_confirmed, TaskContext& task) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  if (!line.recipe_differences.empty() && !differences_confirmed) {
    return Err(new_yox_production_error("recipe_differences_confirmation_required",
                                        "Confirm the exact Recipe differences in the reviewed plan before assembly."));
  }
  const bool prefab_missing =
      std::any_of(line.recipe_differences.begin(), line.recipe_differences.end(),
                  [](const RecipeDifference& d) { return d.kind == RecipeDifferenceKind::PrefabMissing; });
  // Confirming the differences does not waive this one: a missing prefab blocks the assembly even
  // when differences_confirmed is true.
  if (prefab_missing) {
    return Err(new_yox_production_error("recipe_prefab_missing", "Resolve the missing Recipe prefabs before assembly."));
  }
  KIV_TRY_VOID(validate_selection_against_observed(line, selection));
  KIV_TRY(const ProductionAnalyses* analyses, require_production_analyses(service));
  const std::vector<RecipeFit> recipe_fits =
      line.recipe_adjustments ? line.recipe_adjustments->fits : std::vector<RecipeFit>{};
  AssemblyRequest request;
  // The fits are collected before the digest is computed because they are part of it. If a saved
  // fit changed since the review, the digest differs and the plan is refused.
  request.fits = analyses->collect_saved_fits_to_apply(service, line, selection, recipe_fits);
  // Exact text: an upper-case spelling of the same digest is another plan.
  if (compute_plan_digest(line, selection, request.fits) != plan_digest) {
    return Err(new_yox_production_error("plan_drift", "The reviewed plan changed. Review it again."));
  }
  KIV_TRY_VOID(check_run_project_unchanged(service, line));

  request.new_base = observed_avatar_prefab_differs(line, selection);
  auto observed = read_observed_selection(line);
  // An existing Avatar is edited only when its selection could be read, is present and has the
  // same base. A failed read or an absent selection leaves the target unset, which leads to a full
  // assembly.
  if (observed && *observed && !request.new_base) {
    const std::optional<std::string> identity = detail_assembly_job::avatar_identity(line.result);
    if (!identity || identity->empty()) {
      return Err(new_yox_production_error("inspect_required", "Reinspect the current Avatar identity before editing."));
    }
    RecipeApplyTarget target;
    target.avatar_global_object_id = *identity;
    // Limits the writing to outfits that differ from the observed ones. The copy key stays unset,
    // so check_recipe_outcome will insist on the same Avatar identity afterwards.
    target.write_source_ids = collect_changed_outfit_source_ids(selection.outfits, (*observed)->outfits);
    request.target = std::move(target);
  }
  request.selection = selection;
  request.adjustments = line.recipe_adjustments;
  request.plan_digest = std::string(plan_digest);
  return run_assembly_job(service, line, request, task);
}

// Translates the Recipe application's request field by field and runs the same job. The line is
// changed in place, and its snapshot is returned only on success.
Result<json::Value, AppErrorV1> ProductionAssemblyJob::run_assembly_job(const ProductionService& service,
                                                                        ProductionRun& line,
                                                                        const RecipeAssemblyRequest& request,
                                                                        TaskContext& task) const {
  AssemblyRequest assembly;
  assembly.selection = request.selection;
  assembly.fits = request.fits;
  assembly.target = request.target;
  assembly.adjustments = request.asset_adjustments;
  assembly.plan_digest = request.confirmed_plan_digest;
  assembly.new_base = request.fresh_base;
  // The leading :: is required: inside this class the plain name finds the member function, which
  // hides the free one.
  KIV_TRY_VOID(::kiv::orchestrator::run_assembly_job(service, line, assembly, task));
  return production_line_snapshot(line);
}

}  // namespace kiv::orchestrator
