// The arms of "yox.production.prepare" and "yox.production.prepareRecipe":
// a fresh run id, held in the admission set from before the line's record
// exists until its preparation task is on the lane (or the request is
// refused), so no other request can put work on the new line meanwhile.
#include <utility>

#include "orchestrator/time/time_ordered_uuid.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/recipes/recipe_lines.hpp"
#include "provider-host/yox_production_routes/route_params.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"
#include "provider-host/yox_production_routes/unity_work_routes.hpp"

namespace kiv::provider_host {

namespace detail_line_creation_routes {

std::string new_line_run_id() { return "n3-" + orchestrator::make_time_ordered_uuid_text(); }

}  // namespace detail_line_creation_routes

ProductionRouteOutcome yox_production_prepare_arm(const ProductionArmInput& input) {
  KIV_TRY(std::vector<orchestrator::SourceChoice> sources, orchestrator::read_source_choices_param(input.params["sources"]));
  UnityWorkAdmission admission = input.routes.lanes->admit_unity_work_run(detail_line_creation_routes::new_line_run_id());
  KIV_TRY(std::string editor_path, read_required_absolute_path_param(input.params, "editorPath"));
  KIV_TRY_VOID(orchestrator::create_production_run(*input.routes.service, admission.run_id(), sources, editor_path));
  UnityWorkCommand command;
  command.run_id = admission.run_id();
  return submit_unity_work(input, std::move(command));
}

ProductionRouteOutcome yox_production_prepare_recipe_arm(const ProductionArmInput& input) {
  UnityWorkAdmission admission = input.routes.lanes->admit_unity_work_run(detail_line_creation_routes::new_line_run_id());
  KIV_TRY(std::string recipe_id, read_required_text_param(input.params, "recipeId"));
  KIV_TRY(std::string editor_path, read_required_absolute_path_param(input.params, "editorPath"));
  KIV_TRY_VOID(orchestrator::create_run_from_recipe(*input.routes.service, admission.run_id(), recipe_id, editor_path,
                                                    input.material_choices));
  UnityWorkCommand command;
  command.run_id = admission.run_id();
  command.recipe_choices = input.material_choices;
  return submit_unity_work(input, std::move(command));
}

}  // namespace kiv::provider_host
