/*
 * Carries out a change of a line's material choices, and offers a separate check that refuses work
 * while the project is open in Unity. The job settles its refusals against a freshly read line,
 * then copies the old choices, sources and optimizer state before it edits the line in memory and
 * hands it to the step runner. When the steps fail, the undo decides whether those copies go back
 * on the line. Success and failure after that point both leave through the same finishing call,
 * which receives the line and the outcome.
 */
#include "orchestrator/yox_production/jobs/material_change.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/job_undo.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_material_change {

bool phase_allows_material_change(std::string_view phase) {
  return phase == "ready" || phase == "failed" || phase == "stopped" || phase == "succeeded";
}

// The same sources with the same roles, in any order.
bool same_source_choices(std::vector<SourceChoice> a, std::vector<SourceChoice> b) {
  auto by_id_then_role = [](const SourceChoice& x, const SourceChoice& y) {
    return std::tie(x.source_id, x.role) < std::tie(y.source_id, y.role);
  };
  // Both vectors are this function's own copies, so the caller's order stays as it was. Sorted,
  // [B, A] and [A, B] line up entry by entry; a list that holds an entry twice still differs from
  // one that holds it once, because the lengths differ.
  std::sort(a.begin(), a.end(), by_id_then_role);
  std::sort(b.begin(), b.end(), by_id_then_role);
  return a == b;
}

// Everything that refuses before the line records anything.
Result<void, AppErrorV1> check_material_change_allowed(const ProductionService& service, ProductionRun& line,
                                                       const std::vector<SourceChoice>& choices) {
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  if (recipes->requires_face_tracking_manual_replay(line)) return Err(face_tracking_manual_replay_error());
  // Without imported sources there is no earlier set to replace or to go back to, so such a line
  // is refused along with one in an unsettled phase.
  if (line.sources.empty() || !phase_allows_material_change(line.phase)) {
    return Err(new_yox_production_error("inspect_required", "Check the work project again before changing its materials."));
  }
  KIV_TRY(const std::vector<ProductionSource> inputs, service.adapter().list_local_package_inputs());
  for (const SourceChoice& choice : choices) {
    const bool present = std::any_of(inputs.begin(), inputs.end(),
                                     [&](const ProductionSource& input) { return input.source_id == choice.source_id; });
    if (!present) {
      return Err(new_yox_production_error("source_missing", "Source " + choice.source_id + " is no longer present."));
    }
  }
  // Comes after the presence check, so an unchanged choice whose source has vanished is reported
  // as source_missing and not as sources_unchanged.
  if (same_source_choices(choices, line.choices)) {
    return Err(new_yox_production_error("sources_unchanged", "Choose a different set of materials for this line."));
  }
  return check_run_project_unchanged(service, line);
}

}  // namespace detail_material_change

Result<void, AppErrorV1> run_material_change_job(const ProductionService& service, std::string_view run_id,
                                                 const std::vector<SourceChoice>& choices, TaskContext& task) {
  using namespace detail_material_change;
  KIV_TRY_VOID(validate_production_source_choices(choices));
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  KIV_TRY_VOID(check_material_change_allowed(service, line, choices));

  // Must be copied before the steps run, because they get the line by reference and may overwrite
  // these fields.
  MaterialChangeBaseline before{line.choices, line.sources, line.optimizer};
  line.task_id = task.task_id;
  line.phase = "preparing";
  line.error.reset();
  line.recovery.reset();
  // The confirmation was given for the old materials and must not carry over to the new set.
  line.confirmed_digest.reset();

  ProtectedStepIds ids;
  Result<void, AppErrorV1> outcome = steps->run_material_change_steps(service, line, task, choices, before, ids);
  // The undo is called only for a failed outcome. The old values return only when it reports
  // success; otherwise the line would describe the old materials while the project may still hold
  // the new ones.
  if (!outcome && undo_protected_job_failure(service, line, ids)) {
    line.choices = std::move(before.choices);
    line.sources = std::move(before.sources);
    line.optimizer = std::move(before.optimizer);
  }
  return finish_production_task_and_prune(service, line, std::move(outcome));
}

Result<void, AppErrorV1> ensure_run_project_not_open(const ProductionService& service, std::string_view run_id) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  if (service.adapter().is_project_held_by_unity(line.project_root)) {
    return Err(new_yox_production_error("project_open",
                                        "Unity has this line's project open. Close that Unity window, then try again."));
  }
  return ok;
}

}  // namespace kiv::orchestrator
