/*
 * Prepares a line's work project or inspects a retained one again, and sets the line's phase from
 * what was found. Each job reads the line from the store, puts its task id on it, runs its steps
 * on that copy in memory and passes line and outcome to the shared finishing call. Preparation
 * must import before it inspects, and the Recipe checks on packages and selection rely on the
 * facts the inspection has just recorded.
 */
#include "orchestrator/yox_production/jobs/prepare_jobs.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_prepare_jobs {

// The result is a view into the caller's text and must not outlive it. "sha256:ab12" becomes
// "ab12", while a digest without the prefix comes back unchanged.
std::string_view without_sha256_prefix(std::string_view digest) {
  constexpr std::string_view prefix = "sha256:";
  if (digest.starts_with(prefix)) digest.remove_prefix(prefix.size());
  return digest;
}

// Every source the Recipe recorded must have been imported with the same
// digest (the map's ascending order decides which failure is reported).
Result<void, AppErrorV1> check_recipe_inputs(const ProductionRun& line) {
  // With no recorded hashes the loop does not run and the check passes, as it does for a line that
  // has none to compare.
  for (const auto& [source_id, digest] : line.recipe_source_hashes) {
    bool found = false;
    for (const PreparedSource& source : line.sources) {
      // The prefix is taken off the imported digest only, so the recorded one has to be stored
      // bare: imported "sha256:ab12" matches recorded "ab12".
      if (source.source_id == source_id && without_sha256_prefix(source.sha256) == digest) {
        found = true;
        break;
      }
    }
    if (!found) {
      return Err(new_yox_production_error(
          "recipe_material_changed",
          "A resolved Recipe input changed before import. Restore the required original and retry."));
    }
  }
  return ok;
}

// Every pinned package must be installed at exactly its pinned version, as
// the inspection reported it; anything that is not that text differs.
Result<void, AppErrorV1> check_recipe_dependencies(const ProductionRun& line) {
  // Stays null when the result carries no usable version table. The first pin then fails, while a
  // line without pins still passes.
  const json::Value* versions = nullptr;
  if (line.result.is_object()) {
    auto found = line.result.find("packageVersions");
    if (found != line.result.end() && found->is_object()) versions = &*found;
  }
  for (const auto& [package, pinned] : line.package_pins) {
    bool same = false;
    if (versions != nullptr) {
      auto entry = versions->find(package);
      // Compared as plain text with no version ordering, so "1.2" and "1.2.0" count as different.
      same = entry != versions->end() && entry->is_string() && entry->get_ref<const std::string&>() == pinned;
    }
    if (!same) {
      return Err(new_yox_production_error("recipe_dependency_mismatch",
                                          "Recipe requires " + package + " " + pinned +
                                              "; the prepared dependency differs."));
    }
  }
  return ok;
}

Result<void, AppErrorV1> prepare_steps(const ProductionService& service, ProductionRun& line, TaskContext& task) {
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "project", "Prepare a managed work project"));
  KIV_TRY_VOID(service.adapter().prepare_work_project(line, task));
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "materials", "Import the selected materials"));
  KIV_TRY(std::vector<PreparedSource> sources, service.adapter().import_selected_materials(line, task));
  line.sources = std::move(sources);
  // Runs after the sources are on the line, so a mismatch still hands them to the finishing call,
  // although the save below is skipped.
  KIV_TRY_VOID(check_recipe_inputs(line));
  // The imported sources stay on the line whatever happens next.
  KIV_TRY_VOID(save_production_run(service, line));
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "inspect", "Identify actual Avatar and outfit prefabs"));
  KIV_TRY_VOID(inspect_run_in_unity_and_record_facts(service, line, task));
  // A cancellation that arrived during the inspection is caught here, before the line is marked
  // ready.
  KIV_TRY_VOID(fail_if_task_cancelled(task, std::string(kYoxProductionCorrelationId)));
  line.phase = "ready";
  // These checks need the versions and prefabs from the inspection above. A line without a Recipe
  // skips them even if it has a selection.
  if (line.recipe_id) {
    KIV_TRY_VOID(check_recipe_dependencies(line));
    if (line.selection) KIV_TRY_VOID(validate_selection_against_observed(line, *line.selection));
  }
  return ok;
}

Result<void, AppErrorV1> reinspect_steps(const ProductionService& service, ProductionRun& line, TaskContext& task) {
  KIV_TRY_VOID(begin_recorded_step(service, line, task, "reinspect", "Reinspect the retained work project"));
  KIV_TRY_VOID(inspect_run_in_unity_and_record_facts(service, line, task));
  // Decided after the inspection, so the recorded selection is compared with what the project
  // shows now and not with older facts.
  line.phase = recorded_selection_matches_observed(line) ? "succeeded" : "ready";
  line.confirmed_digest.reset();
  return ok;
}

}  // namespace detail_prepare_jobs

Result<void, AppErrorV1> run_prepare_job(const ProductionService& service, std::string_view run_id,
                                         TaskContext& task) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  line.task_id = task.task_id;
  // Step errors are kept as a value instead of being returned at once, so that the finishing call
  // below also runs after a failure.
  Result<void, AppErrorV1> outcome = detail_prepare_jobs::prepare_steps(service, line, task);
  return finish_production_task_on_run(service, line, std::move(outcome));
}

Result<void, AppErrorV1> run_reinspect_job(const ProductionService& service, std::string_view run_id,
                                           TaskContext& task) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  // Returns before the line is changed and without the finishing call, so the stored line is left
  // as it is.
  if (line.sources.empty()) {
    return Err(new_yox_production_error(
        "prepare_incomplete", "Preparation did not finish. Start a new preparation with the retained selections."));
  }
  line.task_id = task.task_id;
  // The error of an earlier run is cleared first; otherwise it would still be on the line after a
  // successful inspection.
  line.error.reset();
  line.phase = "inspecting";
  Result<void, AppErrorV1> outcome = detail_prepare_jobs::reinspect_steps(service, line, task);
  return finish_production_task_on_run(service, line, std::move(outcome));
}

}  // namespace kiv::orchestrator
