/*
 * Wires the production side together from the bottom up. The host builder fills the adapter's
 * services, wraps the adapter as the work-project host and hands it over in the service parts;
 * opening the routes then fills in missing parts, opens the service and builds the lane and the
 * shared state around it. One set of Recipe services reaches the adapter, the default steps and
 * the service. A failure to open the service ends the build before a lane exists.
 */
#include "provider-host/yox_production_routes/production_setup.hpp"
#include "provider-host/yox_production_routes/share_image_routes.hpp"

#include <utility>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/yox_production/analyses/budget_estimate.hpp"
#include "orchestrator/yox_production/analyses/prediction.hpp"
#include "orchestrator/yox_production/analyses/production_analyses.hpp"
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"
#include "orchestrator/yox_production/steps/unity_inspection.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"
#include "orchestrator/yox_recipe_materials/facts_evidence.hpp"
#include "orchestrator/yox_recipe_materials/recipe_services.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"
#include "platform/editor_lock_probe.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"
#include "provider-host/yox_production_adapter/library_reads.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "provider-host/yox_production_adapter/production_work_project_host.hpp"
#include "provider-host/yox_production_routes/host_unity_work_operations.hpp"
#include "provider-host/yox_production_routes/release_routes.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace detail_production_setup {

using orchestrator::AppErrorV1;
using Checked = Result<void, AppErrorV1>;

}  // namespace detail_production_setup

// Each member is a wrapper without captures, so the returned checks hold no state of their own and
// depend on nothing that must outlive them. The wrappers bring functions with different results to
// the signatures the adapter's checks expect.
ProductionReceiptChecks production_receipt_checks() {
  using detail_production_setup::Checked;
  ProductionReceiptChecks checks;
  checks.read_texture_memory_report = [](const json::Value& value) -> Checked {
    // Only the refusal counts here: KIV_TRY_VOID returns the error early, and a report that reads
    // well ends in ok, without handing on anything else the reader yields.
    KIV_TRY_VOID(orchestrator::read_texture_memory_report(value));
    return ok;
  };
  checks.read_face_tracking_evidence = [](const json::Value& value) {
    return orchestrator::read_face_tracking_evidence(value);
  };
  checks.read_outfit_removal_evidence = [](const json::Value& value) {
    return orchestrator::read_outfit_removal_evidence(value);
  };
  // `data` is passed on as a mutable reference, so the parser can change the receipt's value in
  // place. Code that still needs the value as it arrived must copy it beforehand.
  checks.parse_optimizer_warnings = [](json::Value& data, bool strict) {
    return orchestrator::parse_optimizer_warnings(data, strict);
  };
  checks.parse_recipe_inspection_receipt = [](const json::Value& value) {
    return orchestrator::parse_recipe_inspection_receipt(value);
  };
  // The order decides the error: candidates that break both the footprint bounds and the parameter
  // budgets are refused for the footprint, and the budgets are looked at only once the bounds
  // hold.
  checks.check_footprint_evidence = [](const std::vector<orchestrator::PrefabCandidate>& prefabs) -> Checked {
    KIV_TRY_VOID(orchestrator::check_footprint_evidence_bounds(prefabs));
    return orchestrator::check_candidate_parameter_budgets(prefabs);
  };
  checks.check_bridge_preview_file = [](const std::filesystem::path& project, std::string_view path) -> Checked {
    KIV_TRY_VOID(orchestrator::check_bridge_preview_file(project, path));
    return ok;
  };
  checks.read_line_facts_previews = [](const orchestrator::ProductionRun& line) {
    return orchestrator::read_line_facts_previews(line);
  };
  return checks;
}

namespace detail_production_setup {

// The Recipe services over the saved Recipes of the production folder. The
// store's refusals (a missing or invalid Recipe) reach the caller as they
// are.
std::shared_ptr<const orchestrator::RecipeServices> production_recipe_services() {
  // The loader takes the data folder from the service handed to it at each call instead of
  // capturing one. That lets these Recipe services be built before the production service exists,
  // which the host builder relies on.
  return std::make_shared<const orchestrator::RecipeModelServices>(
      [](const orchestrator::ProductionService& service, std::string_view recipe_id)
          -> Result<orchestrator::RecipeWithOrigin, orchestrator::RecipeStoreError> {
        auto loaded = orchestrator::load_recipe_with_origin(service.data_folder(), recipe_id);
        if (!loaded) {
          // The store's error becomes the Refused alternative of RecipeStoreError, with its code
          // and params moved along unchanged.
          return Err(orchestrator::RecipeStoreError{orchestrator::RecipeStoreError::Refused{std::move(loaded).error()}});
        }
        return orchestrator::RecipeWithOrigin{std::move(loaded).value(), std::nullopt};
      });
}

}  // namespace detail_production_setup

// Parts the caller already set are kept; only empty analyses and steps get defaults. `parts` is
// moved into the service, so whatever the lane or the routes need must come from the opened
// service or from the other arguments.
Result<std::shared_ptr<const YoxProductionRoutes>, orchestrator::AppErrorV1> open_yox_production_routes(
    orchestrator::ProductionServiceParts parts, orchestrator::TaskRuntimePtr runtime,
    std::shared_ptr<const UnityWorkOperations> operations) {
  // Must come before the steps block, which copies this pointer: the default steps and the service
  // then share one analyses object.
  if (!parts.analyses) parts.analyses = orchestrator::make_production_analyses();
  if (!parts.steps) {
    orchestrator::ProductionStepsParts steps;
    // Clock, analyses and Recipes are copied out of `parts`, so the steps and the service work on
    // the same objects. Steps supplied by the caller are used as they are, without this wiring.
    steps.clock = parts.clock;
    steps.analyses = parts.analyses;
    steps.recipes = parts.recipes;
    // The jobs that check the line again after their change inspect it in
    // Unity, as preparation does.
    steps.recheck = orchestrator::inspect_run_in_unity_and_record_facts;
    parts.steps = std::make_shared<const orchestrator::ProductionSteps>(std::move(steps));
  }
  // An error returns from here before the runtime is handed to a lane, so a refused data folder
  // leaves no lane state behind.
  KIV_TRY(std::shared_ptr<orchestrator::ProductionService> service,
          orchestrator::open_production_service(std::move(parts)));
  // Mutable only while it is filled. The return converts it to a pointer to const, since several
  // threads read the same state afterwards without changing its members.
  auto routes = std::make_shared<YoxProductionRoutes>();
  routes->service = service;
  // The lane gets the same service the routes hold, so lane tasks and arms that answer at once
  // work on one production state.
  routes->lanes = create_unity_work_lane_state(service, std::move(runtime));
  routes->operations = std::move(operations);
  routes->siblings.push_back(make_share_image_route(share_turntable_frame_reader()));
  routes->siblings.push_back(handle_yox_release_request);
  return std::shared_ptr<const YoxProductionRoutes>(std::move(routes));
}

Result<std::shared_ptr<const YoxProductionRoutes>, std::string> build_host_yox_production_routes(
    YoxProductionHostInputs inputs) {
  ProductionAdapterServices services;
  // Copied, not moved: the service parts need the same folder further down, and the move there
  // must stay the last use of `inputs.data_folder`. The clock is copied both times for the same
  // reason.
  services.data_folder = inputs.data_folder;
  services.hub_startup = make_system_unity_hub_startup();
  services.editor_verifier = inputs.editor_verifier;
  services.lock_probe = platform::system_editor_lock_probe();
  services.process_runner = std::make_shared<orchestrator::SystemProcessRunner>();
  services.wait_clock = system_wait_clock();
  services.clock = inputs.clock;
  // Without a library database the member keeps its default, and no reads are built over a null
  // store.
  if (inputs.library) services.library = library_database_reads(inputs.library);
  services.editors_roots = std::move(inputs.editors_roots);
  services.editor_override = std::move(inputs.editor_override);
  services.checks = production_receipt_checks();
  // One set of Recipe services for the adapter's material plan and the line
  // engine.
  std::shared_ptr<const orchestrator::RecipeServices> recipes = detail_production_setup::production_recipe_services();
  services.recipes = recipes;
  auto adapter = std::make_shared<YoxProductionAdapter>(std::move(services));

  orchestrator::ProductionServiceParts parts;
  parts.data_folder = std::move(inputs.data_folder);
  // The service sees the adapter only through this wrapper, which takes over the local pointer.
  parts.adapter = std::make_shared<ProductionWorkProjectHost>(std::move(adapter));
  parts.clock = inputs.clock;
  parts.recipes = std::move(recipes);
  auto routes = open_yox_production_routes(std::move(parts), std::move(inputs.runtime),
                                           make_host_unity_work_operations());
  if (!routes) {
    // The refusal is flattened to text. Its params are optional and their values are variants, so
    // "detail" is used only when it is present and holds a string. A code X with detail Y gives
    // "the production service cannot be built: X Y"; in the other cases the detail part stays
    // empty.
    const auto& params = routes.error().params;
    std::string detail;
    if (params) {
      if (auto it = params->find("detail"); it != params->end()) {
        if (const auto* text = std::get_if<std::string>(&it->second)) detail = *text;
      }
    }
    return Err("the production service cannot be built: " + routes.error().code + " " + detail);
  }
  return std::move(routes).value();
}

}  // namespace kiv::provider_host
