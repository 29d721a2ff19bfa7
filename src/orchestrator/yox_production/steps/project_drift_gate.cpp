/*
 * Stops work on a line when its work project no longer matches what the line recorded. Three
 * lookups turn a null pointer from the service into an "unavailable" error, and the fingerprint
 * comparison runs through the step runners that one of them returns. The gate for a completed line
 * tests the line's own records first and then goes on to that comparison. A passing comparison
 * also refreshes the fingerprint in memory.
 */
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"

#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"

namespace kiv::orchestrator {

Result<const ProductionStepRunners*, AppErrorV1> require_production_steps(const ProductionService& service) {
  const ProductionStepRunners* steps = service.steps();
  if (steps == nullptr) return Err(new_yox_production_error("unavailable", "The production steps are not available."));
  return steps;
}

Result<const ProductionAnalyses*, AppErrorV1> require_production_analyses(const ProductionService& service) {
  const ProductionAnalyses* analyses = service.analyses();
  if (analyses == nullptr) {
    return Err(new_yox_production_error("unavailable", "The production analyses are not available."));
  }
  return analyses;
}

Result<const RecipeServices*, AppErrorV1> require_recipe_services(const ProductionService& service) {
  const RecipeServices* recipes = service.recipes();
  if (recipes == nullptr) return Err(new_yox_production_error("unavailable", "The Recipe services are not available."));
  return recipes;
}

Result<void, AppErrorV1> check_run_project_unchanged(const ProductionService& service, ProductionRun& line) {
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  // A comparison that could not be made keeps its own error; one that was made and found a
  // difference becomes project_drift below.
  auto comparison = steps->compare_work_project_fingerprint(service, line);
  if (!comparison) return Err(std::move(comparison).error());
  if (!comparison->equal) {
    return Err(new_yox_production_error("project_drift", "The project changed. Reinspect it before assembly."));
  }
  // Reached only when the two are equal. Storing the current value after a difference would make
  // the next call compare the changed project with itself and let it pass.
  line.project_fingerprint = std::move(comparison->current);
  return ok;
}

Result<void, AppErrorV1> check_completed_line_unchanged(const ProductionService& service, ProductionRun& line,
                                                        std::string_view inspect_detail) {
  // The line's records are tested before any comparison, so a line in phase "failed" gets
  // inspect_required even if its project has drifted too.
  if (line.phase != "succeeded" || !recorded_selection_matches_observed(line)) {
    return Err(new_yox_production_error("inspect_required", std::string(inspect_detail)));
  }
  return check_run_project_unchanged(service, line);
}

}  // namespace kiv::orchestrator
