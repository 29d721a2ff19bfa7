/*
 * Applies the Avatar Optimizer setting through Unity, measures the result and stores it on the
 * line. The command path checks the line, claims it, protects the project with a snapshot, runs
 * the measuring step and writes a copy of the line under its new revision. The measuring step can
 * also be called alone, but then the caller must already have opened a recorded step and takes
 * care of saving and undoing. Errors from the protected steps come back to the command as one
 * outcome, which decides on the undo before the shared finishing call.
 */
#include "orchestrator/yox_production/jobs/optimizer_job.hpp"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/fs_safe.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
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
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_optimizer_job {

constexpr std::string_view kOptimizerPackage = "com.belvor9.avatar-optimizer";

// `result`."facts"."avatarGlobalObjectId" is a text of at least one
// character.
bool has_assembled_avatar(const json::Value& result) {
  const json::Value* id = find_line_fact(result, {"avatarGlobalObjectId"});
  return id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty();
}

// "facts"."optimizerReport" whatever it holds (null included); none when
// the member is missing.
std::optional<json::Value> reported_optimizer_report(const json::Value& result) {
  const json::Value* report = find_line_fact(result, {"optimizerReport"});
  if (report == nullptr) return std::nullopt;
  return *report;
}

// The optimizer package's version the result reports, else the line's.
std::optional<std::string> reported_package_version(const json::Value& result, const ProductionRun& line) {
  // A result that names no version, or holds something other than text there, falls through to the
  // line. With an empty packageVersions object and a line that recorded 1.2.3, the answer is
  // 1.2.3; with neither, it is empty.
  if (result.is_object()) {
    auto versions = result.find("packageVersions");
    if (versions != result.end() && versions->is_object()) {
      auto version = versions->find(std::string(kOptimizerPackage));
      if (version != versions->end() && version->is_string()) return version->get<std::string>();
    }
  }
  if (line.optimizer) return line.optimizer->package_version;
  return std::nullopt;
}

Result<void, AppErrorV1> write_optimizer_record(const ProductionService& service, const ProductionRun& line) {
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  options.create_parent_directories = true;
  auto written = common::write_file_atomic(optimizer_record_path(service, line), encode_run_document(line), options);
  if (!written) return Err(yox_store_error_from_io_error(written.error()));
  return ok;
}

// Runs the protected part of the job in a fixed order: snapshot, save, Unity run, record. The
// first failure ends it, and ids then tells the caller's undo how far the protection had come.
Result<void, AppErrorV1> optimizer_steps(const ProductionService& service, const ProductionStepRunners& steps,
                                         ProductionRun& line, bool enabled, const std::string& kept_phase,
                                         const std::optional<OptimizerState>& kept_optimizer, TaskContext& task,
                                         ProtectedStepIds& ids) {
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "snapshot", "Protect the work project"));
  KIV_TRY(std::string snapshot_id, service.adapter().protect_work_project(line));
  // Copied first, because the next statement moves the text out of the local variable.
  ids.snapshot_id = snapshot_id;
  line.snapshot_id = std::move(snapshot_id);
  // These fields describe what the project held when the snapshot was taken. Resetting the sources
  // keeps those of an earlier snapshot from being paired with this one.
  line.snapshot_selection = line.selection;
  line.snapshot_sources.reset();
  line.snapshot_optimizer = kept_optimizer;
  ids.hold(steps.record_line_revision(line, ProductionStepKind::Optimizer, false));
  // Saved before Unity touches the project, so the stored line already names the snapshot if the
  // process ends during the step.
  KIV_TRY_VOID(save_production_run(service, line));
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "optimizer",
                                   enabled ? "Enable Avatar Optimizer and measure local before/after"
                                           : "Disable Avatar Optimizer and measure local before/after"));
  KIV_TRY_VOID(run_optimizer_measure_step(service, line, enabled, task));
  // Changing the optimizer is no new assembly, so the line returns to the phase it started from,
  // "succeeded" or "ready".
  line.phase = kept_phase;
  line.confirmed_digest.reset();
  close_running_last_step(line.steps, "succeeded", service.now_text());
  // Written last, so the copy shows the closed step and takes its name from the revision the
  // measuring step raised. A failed write counts as a failure of the job and leads to the undo.
  return write_optimizer_record(service, line);
}

}  // namespace detail_optimizer_job

std::filesystem::path optimizer_record_path(const ProductionService& service, const ProductionRun& line) {
  // The name depends on the revision at the time of the call: run "r1" at revision 5 gives
  // "r1-optimizer-5.json", and the same line gives another path once its revision is raised.
  return service.data_folder() / "records" / (line.run_id + "-optimizer-" + std::to_string(line.revision) + ".json");
}

Result<void, AppErrorV1> run_optimizer_measure_step(const ProductionService& service, ProductionRun& line,
                                                    bool enabled, TaskContext& task) {
  using namespace detail_optimizer_job;
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  // The lambda limits the life of the step context: it is gone before the result is examined and
  // before the line changes.
  HostResult<WorkProjectInspection> measured = [&] {
    UnityStepContext step = bind_unity_step_to_current_step(service, line, task);
    return service.adapter().apply_avatar_optimizer_setting(line, enabled, step);
  }();
  if (!measured) return Err(std::move(measured).error());
  // This check and the Editor check below stand ahead of the first write to the line, which is why
  // either refusal leaves it as it was.
  if (is_task_cancellation_requested(task)) return Err(production_cancelled_error());
  WorkProjectInspection& record = *measured;
  if (record.editor_version != line.editor.version) {
    return Err(new_yox_production_error("editor_drift", "The actual Editor version changed."));
  }
  // Built completely before the line is touched. The version lookup may fall back on the old
  // line.optimizer, and both helpers read record.result, which is moved away further down.
  OptimizerState state;
  state.enabled = enabled;
  state.report = reported_optimizer_report(record.result);
  state.package_version = reported_package_version(record.result, line);
  line.prefabs = std::move(record.prefabs);
  line.result = std::move(record.result);
  line.unity_fingerprint = std::move(record.project_fingerprint);
  line.optimizer = std::move(state);
  // Needs the new result and the new optimizer state together, since it reads the facts of one and
  // the enabled flag of the other.
  update_osc_gimmick_optimizer_warning(line);

  // Ends the line's live Unity progress on every path below.
  ProductionProgressTable::Release live = steps->publish_unity_progress(service, line, task);
  // Taken after Unity has finished, so it covers what the setting wrote into the project. If it
  // fails, the line already holds the new facts but its revision has not been raised.
  KIV_TRY(std::string fingerprint, service.adapter().fingerprint_work_project(line.project_root, FingerprintOptions{}));
  line.project_fingerprint = std::move(fingerprint);
  return raise_run_revision(line);
}

Result<void, AppErrorV1> configure_avatar_optimizer(const ProductionService& service, std::string_view run_id,
                                                    bool enabled, TaskContext& task) {
  using namespace detail_optimizer_job;
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  if (line.phase != "succeeded" && line.phase != "ready") {
    return Err(new_yox_production_error("inspect_required",
                                        "Check the work project again before configuring Avatar Optimizer."));
  }
  if (!has_assembled_avatar(line.result)) {
    return Err(new_yox_production_error("result_not_ready", "Assemble an Avatar before configuring Avatar Optimizer."));
  }
  KIV_TRY_VOID(check_run_project_unchanged(service, line));

  // Both values are copied before the claim, which takes the line by reference, as do the steps
  // after it.
  const std::string kept_phase = line.phase;
  const std::optional<OptimizerState> kept_optimizer = line.optimizer;
  claim_line_for_job(line, task);

  ProtectedStepIds ids;
  Result<void, AppErrorV1> outcome =
      optimizer_steps(service, *steps, line, enabled, kept_phase, kept_optimizer, task, ids);
  // A successful job skips the undo. After a failure the earlier optimizer state returns only if
  // the undo succeeded, so that the line and the project agree.
  if (!outcome && undo_protected_job_failure(service, line, ids)) line.optimizer = kept_optimizer;
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

}  // namespace kiv::orchestrator
