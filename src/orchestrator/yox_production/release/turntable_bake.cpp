/*
 * Checks whether a line may be baked, runs the bake through the adapter and records the result.
 * `bake_turntable` repeats the precondition check, opens a recorded step, and hands the bridge's
 * answer to `accept_turntable_answer`, which saves the turntable in the release record and updates
 * the line in memory. Pruning and closing the step then follow on success and failure alike, and
 * the final save stores the line.
 */
#include "orchestrator/yox_production/release/turntable_bake.hpp"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/release_gates.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/release/turntable_frames.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/steps/unity_step_context.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_turntable_bake {

// The "turntable" member of the answer's "facts", null when either is
// missing or not an object.
json::Value turntable_facts_of(const json::Value& result) {
  // Every unexpected shape becomes null, so `read_turntable_facts` is the one place that judges
  // the facts.
  if (!result.is_object()) return nullptr;
  auto facts = result.find("facts");
  if (facts == result.end() || !facts->is_object()) return nullptr;
  auto turntable = facts->find("turntable");
  return turntable == facts->end() ? json::Value(nullptr) : *turntable;
}

// Steps 7 of the bake: judges the bridge's answer and, when it holds,
// records the new turntable and the work project's new fingerprint.
Result<void, AppErrorV1> accept_turntable_answer(const ProductionService& service, ProductionRun& line,
                                                 TaskContext& task, const WorkProjectInspection& answer) {
  // Checked before anything is stored, so an answer that arrives after a cancellation leaves the
  // release record as it was.
  if (is_task_cancellation_requested(task)) return Err(production_cancelled_error());
  if (answer.editor_version != line.editor.version) {
    return Err(new_yox_production_error("editor_drift", "The actual Editor version changed."));
  }
  // This is the avatar's fingerprint in Unity, not the line's `project_fingerprint`, which covers
  // the work project and is renewed further down.
  if (answer.project_fingerprint != line.unity_fingerprint) {
    return Err(new_yox_production_error(
        "project_drift", "The Avatar changed in Unity since its last check. Check it again, then bake the turntable."));
  }
  const std::string baked_at = service.now_text();
  KIV_TRY(Turntable turntable, read_turntable_facts(turntable_facts_of(answer.result), common::path_from_utf8(line.project_root),
                                                    line.unity_fingerprint, baked_at));
  // The whole record is read and only its turntable replaced, so the uploads and local tests
  // survive the save.
  KIV_TRY(ReleaseRecord record, read_release_record(service, line.run_id));
  record.turntable = std::move(turntable);
  KIV_TRY_VOID(save_release_record(service, record));

  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  // Held in a local so that it lives until the function returns, across the fingerprinting below.
  auto fingerprint_stage = steps->publish_unity_progress(service, line, task);
  KIV_TRY(std::string fingerprint, service.adapter().fingerprint_work_project(line.project_root, FingerprintOptions{}));
  // Changes only the caller's line in memory; the save at the end of `bake_turntable` makes it
  // lasting.
  line.project_fingerprint = std::move(fingerprint);
  return ok;
}

}  // namespace detail_turntable_bake

Result<void, AppErrorV1> check_turntable_preconditions(const ProductionService& service, std::string_view run_id) {
  KIV_TRY(const ProductionRun line, read_release_ready_run(service, run_id));
  // The bake runs the Editor in batch mode, which an open Editor prevents.
  if (service.adapter().is_project_held_by_unity(line.project_root)) {
    return Err(new_yox_production_error("project_open", "Close Unity for this work project, then bake the turntable."));
  }
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  // A comparison that cannot be made returns its own error here; drift is reported only for a
  // completed comparison that differs.
  KIV_TRY(const FingerprintComparison comparison, steps->compare_work_project_fingerprint(service, line));
  if (!comparison.equal) {
    return Err(new_yox_production_error(
        "project_drift", "The work project changed since its last check. Check it again, then bake the turntable."));
  }
  return ok;
}

Result<void, AppErrorV1> bake_turntable(const ProductionService& service, std::string_view run_id, TaskContext& task) {
  namespace d = detail_turntable_bake;
  KIV_TRY_VOID(check_turntable_preconditions(service, run_id));
  // The check above keeps its copy of the line to itself, so the bake reads one it can change.
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  line.task_id = task.task_id;
  // Up to here an error returns at once. Once the step is open, errors go into `outcome` instead,
  // so that the pruning and the closing of the step below still run.
  KIV_TRY_VOID(begin_recorded_step(service, line, task, kTurntableStepKey, kTurntableStepName));

  Result<void, AppErrorV1> outcome = ok;
  {
    // Must follow `begin_recorded_step`, since it binds to the line's current step. The inner
    // scope ends the binding before the folders are pruned and the step is settled.
    UnityStepContext step = bind_unity_step_to_current_step(service, line, task);
    auto answer = service.adapter().bake_turntable(line, step);
    outcome = answer ? d::accept_turntable_answer(service, line, task, *answer) : Err(std::move(answer).error());
  }

  // Whatever happened, only the recorded turntable's folder stays; without
  // a readable record none does.
  std::optional<std::string> keep;
  // Asks the stored record, not `outcome`, which folder to keep. If the bridge run fails, the
  // record still names the earlier turntable and that folder stays; if only the later
  // fingerprinting fails, the record already names the new one.
  if (auto record = read_release_record(service, run_id); record && record->turntable) {
    keep = record->turntable->command_id;
  }
  prune_turntable_folders(common::path_from_utf8(line.project_root), keep);

  if (outcome) {
    settle_running_last_step(line.steps, "succeeded", "");
  } else {
    settle_running_last_step(line.steps, "failed", release_step_failure_detail(outcome.error()));
  }
  // Needed after a failure too, because it stores how the step ended.
  KIV_TRY_VOID(save_production_run(service, line));
  return outcome;
}

}  // namespace kiv::orchestrator
