/*
 * Connects the restore's replay interface to the production line's own operations, mostly by
 * forwarding to the work project host that the service provides. The methods keep no state and add
 * no recorded steps of their own. What they add is adapting arguments: choosing which prepared
 * sources an import starts from, and turning fit pairs into the requests the host takes.
 */
#include "orchestrator/yox_production/revisions/restore_replay.hpp"

#include <utility>

#include "orchestrator/yox_production/jobs/optimizer_job.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_service.hpp"

namespace kiv::orchestrator {

namespace detail_restore_replay {

// Keeps the order of the pairs and does not merge repeated source ids; an empty list gives no
// requests.
std::vector<GarmentFitRequest> fit_requests_of_pairs(const std::vector<FitPair>& fits) {
  std::vector<GarmentFitRequest> requests;
  requests.reserve(fits.size());
  for (const auto& [source_id, objects] : fits) requests.push_back({source_id, objects});
  return requests;
}

}  // namespace detail_restore_replay

Result<std::vector<PreparedSource>, AppErrorV1> ProductionRestoreReplay::prepare_line_sources(
    const ProductionService& service, const ProductionRun& line, const std::vector<PreparedSource>& previous,
    TaskContext& task) const {
  // The adapter reuses what the line's prepared sources already imported;
  // those are the ones from before the change.
  if (line.sources == previous) return service.adapter().import_material_changes(line, line.choices, task);
  // The host takes the earlier sources from the line it is given, so a line that already moved on
  // is copied and given the previous ones. The copy keeps the new choices, which are what gets
  // imported, and the caller's line is not altered.
  ProductionRun importing = line;
  importing.sources = previous;
  return service.adapter().import_material_changes(importing, importing.choices, task);
}

Result<void, AppErrorV1> ProductionRestoreReplay::rebuild_work_scene(const ProductionService& service,
                                                                     const ProductionRun& line) const {
  // The fresh scene comes from emptying the reserved asset folder. The line's facts are not
  // updated here, so the caller has to inspect the project afterwards.
  return service.adapter().clear_reserved_asset_folder(line);
}

Result<void, AppErrorV1> ProductionRestoreReplay::read_observed_assembly_selection(
    const ProductionRun& line, const AssemblySelection& selection) const {
  // Judges the line exactly as passed in, including its phase, which is why the restore hands over
  // a copy marked "ready".
  return validate_selection_against_observed(line, selection);
}

Result<WorkProjectInspection, AppErrorV1> ProductionRestoreReplay::assemble_line_selection(
    const ProductionService& service, const ProductionRun& line, const AssemblySelection& selection,
    const std::vector<FitPair>& fits, ProductionStepContext& step) const {
  return service.adapter().assemble_avatar(line, selection, detail_restore_replay::fit_requests_of_pairs(fits), step);
}

Result<WorkProjectInspection, AppErrorV1> ProductionRestoreReplay::reassemble_line_selection(
    const ProductionService& service, const ProductionRun& line, const AssemblySelection& selection,
    const RecipeApplyTarget& in_place, const std::vector<FitPair>& fits, ProductionStepContext& step) const {
  // Unlike the plain assembly, this passes on `in_place`, so the host edits the avatar named there
  // instead of building a new one.
  return service.adapter().assemble_avatar_onto_base(line, selection, in_place,
                                                     detail_restore_replay::fit_requests_of_pairs(fits), step);
}

Result<void, AppErrorV1> ProductionRestoreReplay::run_optimizer_measure_step(const ProductionService& service,
                                                                             ProductionRun& line, bool enable,
                                                                             TaskContext& task) const {
  // The qualified name is needed: inside this method the bare name would find the method itself
  // and call it without end.
  return kiv::orchestrator::run_optimizer_measure_step(service, line, enable, task);
}

}  // namespace kiv::orchestrator
