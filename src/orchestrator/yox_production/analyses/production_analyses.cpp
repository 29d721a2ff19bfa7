/*
 * Adapts the free analysis functions to the interface the line engine calls. The class keeps no
 * state: each method picks what its function needs from the line, the selection or the service and
 * returns the result unchanged.
 */
#include "orchestrator/yox_production/analyses/production_analyses.hpp"

#include "orchestrator/yox_production/analyses/budget_estimate.hpp"
#include "orchestrator/yox_production/analyses/prediction.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"
#include "orchestrator/yox_production/lighting/lighting.hpp"
#include "orchestrator/yox_production/production_service.hpp"

namespace kiv::orchestrator {

std::vector<AppliedFit> YoxProductionAnalyses::collect_saved_fits_to_apply(
    const ProductionService& service, const ProductionRun& line, const AssemblySelection& selection,
    const std::vector<RecipeFit>& recipe_fits) const {
  // The namespace is spelled out because the member of the same name hides the free function. Note
  // that the selection and the recipe fits change places in this call.
  return orchestrator::collect_saved_fits_to_apply(service.data_folder(), line, recipe_fits, selection);
}

json::Value YoxProductionAnalyses::describe_parameter_budget(const ProductionRun& line,
                                                             const AssemblySelection& selection) const {
  return build_parameter_budget_view(line.prefabs, selection);
}

json::Value YoxProductionAnalyses::predict_footprint(const ProductionRun& line,
                                                     const AssemblySelection& selection) const {
  return predict_line_footprint(line, selection);
}

std::vector<MaterialLighting> YoxProductionAnalyses::read_current_material_lighting(const ProductionRun& line) const {
  // Without the qualifier this would call the method itself and recurse without end.
  return orchestrator::read_current_material_lighting(line);
}

// Handed out as pointer to const, which suffices because every method is const.
std::shared_ptr<const ProductionAnalyses> make_production_analyses() {
  return std::make_shared<YoxProductionAnalyses>();
}

}  // namespace kiv::orchestrator
