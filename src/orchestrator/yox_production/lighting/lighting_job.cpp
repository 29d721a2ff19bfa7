/*
 * Writes brightness limits into a line's material files by two routes that share one tail: write,
 * recheck in Unity, verify. The reviewed route rebuilds the plan from the stored line, compares
 * digests, claims the line, and only then starts the job that protects the project and writes. The
 * recorded route first turns stored records into entries and runs inside a step its caller has
 * already begun. Failures travel back as results; only the reviewed route undoes them here, using
 * the ids and the line members it kept beforehand.
 */
#include "orchestrator/yox_production/lighting/lighting_job.hpp"

#include <utility>

#include "common/path_text.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/analyses/analysis_paths.hpp"
#include "orchestrator/yox_production/lighting/lighting.hpp"
#include "orchestrator/yox_production/lighting/lighting_plan.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/job_undo.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

namespace kiv::orchestrator {

namespace detail_lighting_job {

// What both writers do after their checks: the write, the cancellation
// check (the files are written, Unity has not run yet), the recheck (in a
// recorded step of its own when `inspect_title` is given) and the check of
// the written values.
Result<void, AppErrorV1> write_recheck_and_verify(const ProductionService& service, ProductionRun& line,
                                                  TaskContext& task, const std::vector<LightingEntry>& entries,
                                                  const LineRecheck& recheck,
                                                  std::optional<std::string_view> inspect_title) {
  // Nothing here rolls the files back, so from this write on every error return leaves the undo to
  // the caller.
  KIV_TRY_VOID(write_material_light_limits(common::path_from_utf8(line.project_root), entries));
  if (is_task_cancellation_requested(task)) return Err(production_cancelled_error());
  if (inspect_title) KIV_TRY_VOID(begin_recorded_step(service, line, task, "inspect", *inspect_title));
  KIV_TRY_VOID(recheck(service, line, task));
  // A cancellation that arrived during the recheck ends the job here, before the written values
  // are read.
  KIV_TRY_VOID(fail_if_task_cancelled(task, std::string(kYoxProductionCorrelationId)));
  // Verification comes after the recheck, so it judges the files as they stand once Unity has
  // worked on the project.
  return verify_material_light_limits(common::path_from_utf8(line.project_root), entries);
}

// One recorded pair as an entry from the values the file holds now.
Result<LightingEntry, AppErrorV1> recorded_lighting_entry(const ProductionRun& line,
                                                          const MaterialLighting& record) {
  // The path is checked before it is used to open a file, and both numbers before they can become
  // text written into one.
  if (!is_valid_material_asset_path(record.material) || !is_bounded_json_number_text(record.min) ||
      !is_bounded_json_number_text(record.max)) {
    return Err(new_yox_production_error("material_invalid",
                                        "A recorded lighting value is malformed: " + record.material));
  }
  KIV_TRY(std::string content, read_work_project_material(common::path_from_utf8(line.project_root), record.material));
  std::optional<std::string> min = find_material_float_property(content, kLightMinProperty);
  std::optional<std::string> max = find_material_float_property(content, kLightMaxProperty);
  // An empty optional means the property has no single usable line, so there is no one place to
  // write the value and the record is refused.
  if (!min || !max) {
    return Err(new_yox_production_error("material_invalid", record.material + " must carry exactly one " +
                                                                std::string(kLightMinProperty) + " and one " +
                                                                std::string(kLightMaxProperty) + " line."));
  }
  // The file supplies the current pair and the record the proposed pair. With a recorded min of
  // "0.05" and a file holding "0", the entry says current "0", proposed "0.05". The source id
  // stays empty because a record carries none.
  return LightingEntry{record.material, "", {std::move(*min), std::move(*max)}, {record.min, record.max}};
}

}  // namespace detail_lighting_job

// Works on the caller's line in memory and returns at the first failing step, leaving phase and
// digest as they were at that point. The caller must have claimed the line and must read `ids`
// afterwards to undo a failure.
Result<void, AppErrorV1> run_lighting_limits_job(LightingJobContext& context) {
  ProductionRun& line = context.line;
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(context.service));
  // Protection has to come before the first write: the undo relies on the ids it fills in. The
  // callback clears the snapshot sources on the run it is handed.
  KIV_TRY_VOID(protect_line_work_project(context.service, *steps, line, context.task, context.ids,
                                         ProductionStepKind::Lighting,
                                         [](ProductionRun& run) { run.snapshot_sources.reset(); }));
  KIV_TRY_VOID(begin_recorded_step(context.service, line, context.task, "lighting", "Align lilToon brightness limits"));
  KIV_TRY_VOID(detail_lighting_job::write_recheck_and_verify(context.service, line, context.task, context.entries,
                                                             context.recheck, "Recheck the work project in Unity"));
  // Reached only when the write, the recheck and the verification all passed. The phase from
  // before the claim returns, and the confirmed digest is dropped because the material files have
  // changed since.
  line.phase = context.kept_phase;
  line.confirmed_digest.reset();
  return ok;
}

// Everything up to the claim only reads and checks, so a refusal there returns without running the
// job, its undo or the closing step. After the claim every outcome goes through the closing call
// at the end.
Result<void, AppErrorV1> apply_reviewed_lighting_plan(const ProductionService& service, std::string_view run_id,
                                                      std::string_view plan_digest,
                                                      const std::vector<std::string>& materials, TaskContext& task) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(LightingPlan plan, analyze_line_lighting(service, line));
  // The plan is computed afresh rather than taken from the reviewer, so a change in anything the
  // digest covers is caught before entries are chosen.
  if (plan.plan_digest != plan_digest) {
    return Err(new_yox_production_error("plan_drift", "The reviewed lighting plan changed. Review it again."));
  }
  KIV_TRY(std::vector<LightingEntry> chosen, choose_reviewed_lighting_entries(plan, materials));
  KIV_TRY_VOID(check_run_project_unchanged(service, line));

  // What the failed job's undo puts back with the restored project.
  std::vector<PrefabCandidate> kept_prefabs = line.prefabs;
  json::Value kept_result = line.result;
  std::string kept_unity_fingerprint = line.unity_fingerprint;
  std::string kept_project_fingerprint = line.project_fingerprint;
  // Taken before the claim. Since the plan analysis accepts only a line in phase "succeeded", that
  // is the value a successful job sets again.
  const std::string kept_phase = line.phase;

  claim_line_for_job(line, task);

  // Shared by reference with the job: it fills the ids, and the undo below reads them, even when
  // the job stopped part-way.
  ProtectedStepIds ids;
  LightingJobContext context{service, line, task, ids, std::move(chosen), kept_phase,
                             inspect_run_in_unity_and_record_facts};
  Result<void, AppErrorV1> outcome = run_lighting_limits_job(context);
  // The kept members go back only when the undo reports true, so the line's facts describe the
  // restored project. Otherwise the line keeps what the job left in it.
  if (!outcome && undo_protected_job_failure(service, line, ids)) {
    line.prefabs = std::move(kept_prefabs);
    line.result = std::move(kept_result);
    line.unity_fingerprint = std::move(kept_unity_fingerprint);
    line.project_fingerprint = std::move(kept_project_fingerprint);
  }
  // Success and failure both end here; the outcome is handed over so that the task is closed with
  // it.
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

// Builds all entries first and writes second, so one malformed record among many leaves every
// material untouched. An empty list is no error: the recheck and the verification still run.
// Undoing a failure is left to the caller.
Result<void, AppErrorV1> apply_recorded_lighting_limits(const ProductionService& service, ProductionRun& line,
                                                        const std::vector<MaterialLighting>& recorded,
                                                        TaskContext& task, const LineRecheck& recheck) {
  std::vector<LightingEntry> entries;
  entries.reserve(recorded.size());
  for (const MaterialLighting& record : recorded) {
    KIV_TRY(LightingEntry entry, detail_lighting_job::recorded_lighting_entry(line, record));
    entries.push_back(std::move(entry));
  }
  // No title is given, so the recheck is recorded under the caller's current step and no new one
  // begins.
  return detail_lighting_job::write_recheck_and_verify(service, line, task, entries, recheck, std::nullopt);
}

}  // namespace kiv::orchestrator
