/*
 * Opens a line's work project for SDK use in three steps that each depend on the last: get the
 * step runners, pass their hand-off gate, then read the line and give it to the adapter. The first
 * error ends the sequence and is returned.
 */
#include "orchestrator/yox_production/release/sdk_handoff_opening.hpp"

#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

Result<json::Value, AppErrorV1> open_line_for_sdk_handoff(const ProductionService& service, std::string_view run_id,
                                                          TaskContext& task) {
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  KIV_TRY_VOID(steps->check_sdk_handoff_ready(service, run_id));
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  return service.adapter().open_work_project_for_sdk(line, task);
}

}  // namespace kiv::orchestrator
