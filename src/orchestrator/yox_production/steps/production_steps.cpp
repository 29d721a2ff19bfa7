/*
 * Carries out the stages of production jobs on a work project and writes what they learn to the
 * line. A stage that changes materials, SDK settings or texture imports first goes through the
 * protecting step, which fills `ids`, then makes its change and takes in the Unity result, and
 * sets the final phase last. Stages stop at the first error and undo nothing themselves: members
 * already written stay written, and `ids` tells the caller what can be rolled back. The object
 * holds nothing but its injected parts and its methods are const, so job state lives in the line,
 * the task and `ids`.
 */
#include "orchestrator/yox_production/steps/production_steps.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/analyses/outfit_pairing.hpp"
#include "orchestrator/yox_production/fits/outfit_fit_lists.hpp"
#include "orchestrator/yox_production/jobs/editor_close_result.hpp"
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"
#include "orchestrator/yox_production/lighting/lighting_job.hpp"
#include "orchestrator/yox_production/lines/line_stills.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/revisions/restore_review.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"
#include "orchestrator/yox_production/steps/step_progress.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"
#include "orchestrator/yox_production/texture_memory/texture_import_checks.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_production_steps {

// A stored fingerprint with this prefix gets a second comparison, against the v1 fingerprint, in
// `compare_work_project_fingerprint`.
constexpr std::string_view kOlderFingerprintPrefix = "sha256:";

AppErrorV1 steps_not_available(std::string_view what) {
  return new_yox_production_error("unavailable", std::string(what) + " is not available in this build.");
}

// After a Unity run returned: cancellation first, then the Editor identity;
// on success the line takes the run's prefabs, result and fingerprint.
Result<void, AppErrorV1> take_unity_step_result(ProductionRun& line, TaskContext& task,
                                                WorkProjectInspection inspection) {
  if (is_task_cancellation_requested(task)) return Err(production_cancelled_error());
  if (inspection.editor_version != line.editor.version) {
    return Err(new_yox_production_error("editor_drift", "The actual Editor version changed."));
  }
  // Nothing is moved before both checks have passed, so a cancelled or drifted run leaves the
  // line's previous prefabs, result and fingerprint in place.
  line.prefabs = std::move(inspection.prefabs);
  line.result = std::move(inspection.result);
  line.unity_fingerprint = std::move(inspection.project_fingerprint);
  return ok;
}

}  // namespace detail_production_steps

std::vector<std::string> read_applied_sdk_fixes(const json::Value& result) {
  if (!result.is_object()) return {};
  const auto facts = result.find("facts");
  if (facts == result.end() || !facts->is_object()) return {};
  const auto applied = facts->find("sdkFixesApplied");
  if (applied == facts->end() || !applied->is_array()) return {};
  std::vector<std::string> fixes;
  for (const json::Value& fix : *applied) {
    // One entry that is not text discards the whole list: ["a", 3] yields an empty list, not "a".
    if (!fix.is_string()) return {};
    fixes.push_back(fix.get<std::string>());
  }
  return fixes;
}

void append_new_sdk_fixes(std::vector<std::string>& applied, const std::vector<std::string>& fixes) {
  for (const std::string& fix : fixes) {
    // The search covers entries added by this same loop, so repeats within `fixes` are dropped
    // too: {a} with {b, b, a} becomes {a, b}.
    if (std::find(applied.begin(), applied.end(), fix) == applied.end()) applied.push_back(fix);
  }
}

Result<void, AppErrorV1> protect_line_work_project(const ProductionService& service,
                                                   const ProductionStepRunners& steps, ProductionRun& line,
                                                   TaskContext& task, ProtectedStepIds& ids, ProductionStepKind kind,
                                                   const std::function<void(ProductionRun&)>& keep_baseline) {
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "snapshot", "Protect the work project"));
  KIV_TRY(std::string snapshot, service.adapter().snapshot_work_project(line));
  // The slot is filled as soon as the snapshot exists, so that a failure in a later line here
  // still leaves the caller an id to restore from. It is a copy, because the next line moves the
  // string away.
  ids.snapshot_id = snapshot;
  line.snapshot_id = std::move(snapshot);
  line.snapshot_selection = line.selection;
  // Runs before the revision is recorded, so the revision is taken from a line that already
  // carries the job's own snapshot fields.
  keep_baseline(line);
  ids.hold(steps.record_line_revision(line, kind, false));
  // Saving comes last so that the stored line has the snapshot and the revision together. If the
  // save fails, `ids` already holds both for the undo.
  return save_production_run(service, line);
}

AssemblySelection revalidate_line_selection(const std::vector<PreparedSource>& sources,
                                            const std::vector<PrefabCandidate>& prefabs,
                                            AssemblySelection previous) {
  retain_outfits_with_prepared_sources(previous.outfits, sources);
  const bool avatar_found = std::any_of(prefabs.begin(), prefabs.end(), [&](const PrefabCandidate& candidate) {
    return candidate.is_avatar && candidate.path == previous.avatar_prefab;
  });
  // Losing the avatar prefab does not touch the outfits kept above; the caller decides whether
  // what remains is still worth keeping as a selection.
  if (!avatar_found) previous.avatar_prefab.clear();
  return previous;
}

Result<void, AppErrorV1> ProductionSteps::protect_work_project(
    const ProductionService& service, ProductionRun& line, TaskContext& task, ProtectedStepIds& ids,
    ProductionStepKind kind, const std::function<void(ProductionRun&)>& keep_baseline) const {
  return protect_line_work_project(service, *this, line, task, ids, kind, keep_baseline);
}

Result<void, AppErrorV1> ProductionSteps::recheck_in_unity(const ProductionService& service, ProductionRun& line,
                                                           TaskContext& task, std::string_view title) const {
  // Checked before the step is begun, so a missing recheck does not leave an "inspect" step behind
  // on the line.
  if (!parts_.recheck) return Err(detail_production_steps::steps_not_available("The Unity recheck"));
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "inspect", title));
  KIV_TRY_VOID(parts_.recheck(service, line, task));
  // A cancellation during a successful recheck is reported here, after the recheck has already
  // written to the line, so the caller gets an error with a changed line.
  return fail_if_task_cancelled(task, std::string(kYoxProductionCorrelationId));
}

ProductionSteps::ProductionSteps(ProductionStepsParts parts) : parts_(std::move(parts)) {
  // `record_line_revision` uses the clock without a null check, so a missing one has to stop here.
  // The other parts are tested where they are used.
  if (!parts_.clock) fatal("production steps need a clock");
}

CapturedRevision ProductionSteps::record_line_revision(ProductionRun& line, ProductionStepKind before,
                                                       bool edited_in_unity) const {
  RevisionCaptureInputs inputs;
  inputs.now = parts_.clock->now_time();
  // Texture settings that cannot be read from the line's facts are handed on as JSON null, not as
  // an error.
  inputs.texture_memory = read_texture_import_settings_from_facts(line).value_or(json::Value(nullptr));
  if (parts_.recipes) inputs.face_tracking_manual = parts_.recipes->requires_face_tracking_manual_replay(line);
  if (parts_.analyses) inputs.lighting = parts_.analyses->read_current_material_lighting(line);
  // The qualified name is needed: inside the class the plain name finds the member, which hides
  // the free function that does the recording.
  return kiv::orchestrator::record_line_revision(line, before, edited_in_unity, inputs);
}

Result<FingerprintComparison, AppErrorV1> ProductionSteps::compare_work_project_fingerprint(
    const ProductionService& service, const ProductionRun& line) const {
  namespace d = detail_production_steps;
  WorkProjectHost& adapter = service.adapter();
  KIV_TRY(std::string current, adapter.fingerprint_work_project(line.project_root, FingerprintOptions{}));
  // The usual case ends here with one fingerprint pass; the v1 pass below costs a second one and
  // runs just for a stored value in the older form.
  if (current == line.project_fingerprint) return FingerprintComparison{true, std::move(current)};
  const std::string& stored = line.project_fingerprint;
  if (stored.size() > d::kOlderFingerprintPrefix.size() && stored.starts_with(d::kOlderFingerprintPrefix)) {
    KIV_TRY(std::string older, adapter.fingerprint_work_project_v1(line.project_root));
    // A v1 match counts as unchanged, but the fingerprint handed back is still the current one.
    // With "sha256:ab" stored and the same text from v1, the result is true plus the newly
    // computed value. The size test above keeps a bare prefix without a digest from getting this
    // far.
    return FingerprintComparison{older == stored, std::move(current)};
  }
  return FingerprintComparison{false, std::move(current)};
}

ProductionProgressTable::Release ProductionSteps::publish_unity_progress(const ProductionService& service,
                                                                         const ProductionRun& line,
                                                                         TaskContext& task) const {
  UnityProgress progress;
  progress.stage = UnityStage::Fingerprint;
  progress.last_activity_at = service.now_text();
  service.progress().report(line.run_id, progress);
  // The progress table is updated in any case, but the task hears of it only while the newest step
  // is running, because the payload is built from that step.
  if (!line.steps.empty() && line.steps.back().state == "running") {
    json::Value payload = build_production_step_progress(line.run_id, line.steps.back());
    payload["unity"] = json::to_value(progress);
    report_task_progress(task, std::move(payload));
  }
  // The caller has to keep the returned guard for as long as the fingerprinting lasts, as
  // `run_sdk_fix_step` does with a local block.
  return ProductionProgressTable::Release(service.progress(), line.run_id);
}

void ProductionSteps::store_line_stills(const ProductionService& service, const ProductionRun& line) const {
  sync_line_stills(service, line);
}

Result<void, AppErrorV1> ProductionSteps::run_material_change_steps(const ProductionService& service,
                                                                    ProductionRun& line, TaskContext& task,
                                                                    const std::vector<SourceChoice>& new_choices,
                                                                    const MaterialChangeBaseline& previous,
                                                                    ProtectedStepIds& ids) const {
  KIV_TRY_VOID(protect_work_project(service, line, task, ids, ProductionStepKind::Materials, [&](ProductionRun& run) {
    // The baseline comes from `previous`, which the caller supplies, and not from the line, so the
    // snapshot is paired with the materials that the caller names as the earlier ones.
    run.snapshot_sources = SourceSnapshot{previous.choices, previous.sources};
    run.snapshot_optimizer = previous.optimizer;
  }));

  KIV_TRY_VOID(begin_recorded_step(service, line, task, "materials", "Change the line's materials"));
  // Set before the import, so when the import fails the line already names the new choices while
  // `sources` still lists the old ones. The caller's undo has to cover that.
  line.choices = new_choices;
  KIV_TRY(std::vector<PreparedSource> sources, service.adapter().import_material_changes(line, new_choices, task));
  line.sources = std::move(sources);
  // Saved before the Unity recheck, so the stored line already has the imported sources if the
  // recheck fails.
  KIV_TRY_VOID(save_production_run(service, line));

  KIV_TRY_VOID(recheck_in_unity(service, line, task, "Identify actual Avatar and outfit prefabs"));

  // Has to follow the recheck, since the old selection is tested against the prefabs now on the
  // line. The exchange empties `selection` first, so it stays absent unless something valid is put
  // back.
  if (std::optional<AssemblySelection> previous_selection = std::exchange(line.selection, std::nullopt)) {
    AssemblySelection kept = revalidate_line_selection(line.sources, line.prefabs, std::move(*previous_selection));
    // One surviving part is enough: with the avatar prefab gone and one outfit left, the selection
    // is kept with an empty avatar path. With neither left, the line has no selection.
    if (!kept.avatar_prefab.empty() || !kept.outfits.empty()) line.selection = std::move(kept);
  }
  // The Recipe identity, its material lists, the applied fits and the
  // optimizer state all described the old materials.
  line.recipe_id.reset();
  line.recipe_source_hashes.clear();
  line.material_choices.clear();
  line.recipe_material_sources.clear();
  line.recipe_materials.clear();
  line.recipe_differences.clear();
  line.applied_fits.clear();
  line.optimizer.reset();
  // Called after the reset above, so that the warning is worked out from a line without optimizer
  // state.
  update_osc_gimmick_optimizer_warning(line);
  line.completed_at.reset();
  // Reached only when the steps above succeeded. Nothing since the recheck has been saved by this
  // method, so the caller has to save the line.
  line.phase = "ready";
  return ok;
}

Result<void, AppErrorV1> ProductionSteps::run_sdk_fix_steps(const ProductionService& service, ProductionRun& line,
                                                            TaskContext& task, const std::vector<std::string>& items,
                                                            const std::string& kept_phase,
                                                            ProtectedStepIds& ids) const {
  KIV_TRY_VOID(protect_work_project(service, line, task, ids, ProductionStepKind::SdkFix, [](ProductionRun& run) {
    // This job leaves the sources alone, so a source baseline from an earlier material change must
    // not stay beside the new snapshot. The optimizer state is copied from the line as it is now.
    run.snapshot_sources.reset();
    run.snapshot_optimizer = run.optimizer;
  }));

  KIV_TRY_VOID(begin_recorded_step(service, line, task, "sdk_fix", "Run the VRChat SDK's Auto Fix"));
  KIV_TRY_VOID(run_sdk_fix_step(service, line, items, task));
  // The fixes do not move the line to a new phase: it gets back the one the caller passed in. The
  // confirmed digest is cleared because the project has changed since it was set.
  line.phase = kept_phase;
  line.confirmed_digest.reset();
  return ok;
}

Result<void, AppErrorV1> ProductionSteps::run_sdk_fix_step(const ProductionService& service, ProductionRun& line,
                                                           const std::vector<std::string>& fixes,
                                                           TaskContext& task) const {
  namespace d = detail_production_steps;
  // The lambda limits the life of the step context to the Unity call, so it is gone before the
  // result is checked and the line is changed.
  Result<WorkProjectInspection, AppErrorV1> ran = [&] {
    UnityStepContext context = bind_unity_step_to_current_step(service, line, task);
    return service.adapter().apply_sdk_fixes(line, fixes, context);
  }();
  if (!ran) return Err(std::move(ran).error());
  // Read before the next line, which moves the result out of the inspection. The fixes are added
  // to the line only after the cancellation and Editor checks pass, so a refused run lists none.
  const std::vector<std::string> applied = read_applied_sdk_fixes(ran->result);
  KIV_TRY_VOID(d::take_unity_step_result(line, task, std::move(ran).value()));
  update_osc_gimmick_optimizer_warning(line);
  append_new_sdk_fixes(line.sdk_fixes_applied, applied);
  {
    ProductionProgressTable::Release guard = publish_unity_progress(service, line, task);
    KIV_TRY(std::string fingerprint,
            service.adapter().fingerprint_work_project(line.project_root, FingerprintOptions{}));
    // The fixes changed the project, so the stored fingerprint has to follow; with the old value,
    // the next `compare_work_project_fingerprint` would report a difference. The block ends the
    // progress guard before the revision is raised.
    line.project_fingerprint = std::move(fingerprint);
  }
  return raise_run_revision(line);
}

Result<void, AppErrorV1> ProductionSteps::apply_recorded_lighting_limits(const ProductionService& service,
                                                                         ProductionRun& line,
                                                                         const std::vector<MaterialLighting>& entries,
                                                                         TaskContext& task) const {
  // Tested here because the recheck is passed on as a callable, and calling an empty
  // `std::function` throws instead of returning an error.
  if (!parts_.recheck) return Err(detail_production_steps::steps_not_available("The Unity recheck"));
  return kiv::orchestrator::apply_recorded_lighting_limits(service, line, entries, task, parts_.recheck);
}

Result<void, AppErrorV1> ProductionSteps::run_save_and_close_step(const std::string& kept_phase,
                                                                  const ProductionService& service,
                                                                  ProductionRun& line, TaskContext& task) const {
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "editor_close", "Save and close Unity"));
  KIV_TRY(EditorCloseResult closed, service.adapter().run_editor_close_exchange(line, task));
  // Every condition has to hold: a close reported as "saved" still fails when scenes or assets
  // were not saved, or when a reason is given.
  const bool saved = closed.editor_closed && closed.outcome == "saved" && closed.scenes_saved &&
                     closed.assets_saved && closed.reason.empty();
  // The code and the detail are taken out before `closed` is moved to the line below. A reason of
  // "timeout" gives "editor_close_timeout"; other failures, including one with an empty reason,
  // give "editor_save_failed".
  const std::string_view failure_code = closed.reason == "timeout" ? "editor_close_timeout" : "editor_save_failed";
  std::string failure_detail = closed.detail;
  // Stored before the failure return, so the line keeps the close result for a failed close as
  // well.
  line.editor_close = std::move(closed);
  if (!saved) return Err(new_yox_production_error(failure_code, std::move(failure_detail)));
  KIV_TRY(std::string fingerprint, service.adapter().fingerprint_work_project(line.project_root, FingerprintOptions{}));
  // Saving may have written files. When the fingerprint differs from the stored one, the line asks
  // for an inspection, and the stored value stays as it was because the recorded facts still
  // belong to it.
  line.phase = fingerprint == line.project_fingerprint ? kept_phase : std::string("inspect_required");
  return ok;
}

Result<void, AppErrorV1> ProductionSteps::run_texture_import_step(
    const ProductionService& service, ProductionRun& line, TaskContext& task, ProtectedStepIds& ids,
    const std::vector<TexturePlanEntry>& selected, TexturePlatform platform,
    const std::vector<TexturePlanEntry>& plan_entries, bool reaches_target, TextureRank target) const {
  namespace d = detail_production_steps;
  KIV_TRY_VOID(protect_work_project(service, line, task, ids, ProductionStepKind::TextureMemory,
                                    [](ProductionRun& run) { run.snapshot_sources.reset(); }));
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "texture_memory", "Apply reviewed texture import settings"));
  Result<WorkProjectInspection, AppErrorV1> ran = [&] {
    UnityStepContext context = bind_unity_step_to_current_step(service, line, task);
    return service.adapter().apply_texture_import_settings(line, collect_texture_import_changes(selected), context);
  }();
  if (!ran) return Err(std::move(ran).error());
  KIV_TRY_VOID(d::take_unity_step_result(line, task, std::move(ran).value()));
  // The recheck comes between the import and the verification, so the verification judges the line
  // after a separate inspection and not just what the import run returned.
  KIV_TRY_VOID(recheck_in_unity(service, line, task, "Verify texture memory in Unity"));
  // Just the size of the full plan is passed, next to the selected entries themselves. A failed
  // verification returns before the phase and the confirmed digest are touched.
  KIV_TRY_VOID(verify_texture_import(line.result, platform, selected, plan_entries.size(), reaches_target, target));
  line.phase = "succeeded";
  line.confirmed_digest.reset();
  return ok;
}

Result<void, AppErrorV1> ProductionSteps::check_sdk_handoff_ready(const ProductionService& service,
                                                                  std::string_view run_id) const {
  // Works from the stored line, so changes that a running job holds in memory are not seen here.
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  if (line.phase != "succeeded") {
    return Err(new_yox_production_error("result_not_ready", "Assemble a result before opening the SDK handoff."));
  }
  // The Editor is looked up again by its path, because the one installed there may have changed
  // since the line was made; a differing version is refused.
  KIV_TRY(ProductionEditor editor, service.adapter().require_verified_production_editor(line.editor.path));
  if (editor.version != line.editor.version) {
    return Err(new_yox_production_error("editor_drift", "The selected Editor identity changed."));
  }
  return ok;
}

Result<json::Value, AppErrorV1> ProductionSteps::build_restore_review(const ProductionService& service,
                                                                      std::string_view run_id) const {
  // The qualification matters: the plain name with these arguments would call this method again
  // without end.
  return kiv::orchestrator::build_restore_review(service, run_id);
}

}  // namespace kiv::orchestrator
