// The line engine's replay operations as the production jobs carry them out:
// the material import of a source change, the emptied reserved asset folder
// of a fresh work scene, the selection rules of a confirmed plan, the
// assembly of a fresh or an existing Avatar, and the optimizer measurement.
#pragma once

#include "orchestrator/yox_production/revisions/restore_apply.hpp"

namespace kiv::orchestrator {

class ProductionRestoreReplay final : public RestoreReplayRunners {
 public:
  Result<std::vector<PreparedSource>, AppErrorV1> prepare_line_sources(const ProductionService& service,
                                                                       const ProductionRun& line,
                                                                       const std::vector<PreparedSource>& previous,
                                                                       TaskContext& task) const override;
  Result<void, AppErrorV1> rebuild_work_scene(const ProductionService& service,
                                              const ProductionRun& line) const override;
  Result<void, AppErrorV1> read_observed_assembly_selection(const ProductionRun& line,
                                                            const AssemblySelection& selection) const override;
  Result<WorkProjectInspection, AppErrorV1> assemble_line_selection(const ProductionService& service,
                                                                    const ProductionRun& line,
                                                                    const AssemblySelection& selection,
                                                                    const std::vector<FitPair>& fits,
                                                                    ProductionStepContext& step) const override;
  Result<WorkProjectInspection, AppErrorV1> reassemble_line_selection(const ProductionService& service,
                                                                      const ProductionRun& line,
                                                                      const AssemblySelection& selection,
                                                                      const RecipeApplyTarget& in_place,
                                                                      const std::vector<FitPair>& fits,
                                                                      ProductionStepContext& step) const override;
  Result<void, AppErrorV1> run_optimizer_measure_step(const ProductionService& service, ProductionRun& line,
                                                      bool enable, TaskContext& task) const override;
};

}  // namespace kiv::orchestrator
