// The production analyses as the line engine reaches them: saved fits from
// the service's data folder, the parameter budget view, the footprint
// prediction and the current lighting of a line's materials.
#pragma once

#include <memory>

#include "orchestrator/yox_production/production_neighbours.hpp"

namespace kiv::orchestrator {

class YoxProductionAnalyses final : public ProductionAnalyses {
 public:
  std::vector<AppliedFit> collect_saved_fits_to_apply(const ProductionService& service, const ProductionRun& line,
                                                      const AssemblySelection& selection,
                                                      const std::vector<RecipeFit>& recipe_fits) const override;
  json::Value describe_parameter_budget(const ProductionRun& line, const AssemblySelection& selection) const override;
  json::Value predict_footprint(const ProductionRun& line, const AssemblySelection& selection) const override;
  std::vector<MaterialLighting> read_current_material_lighting(const ProductionRun& line) const override;
};

std::shared_ptr<const ProductionAnalyses> make_production_analyses();

}  // namespace kiv::orchestrator
