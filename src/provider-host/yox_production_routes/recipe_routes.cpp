/*
 * Carries out the Recipe methods of the production router. Each arm reads its own parameters,
 * calls one Recipe operation on the service or its data folder, and puts the result under a named
 * member of a common answer head. The first failing step returns its error, so the order of the
 * reads decides which error a faulty request gets. Arms that change the store, and the export,
 * first require an idle Unity work lane; the reading arms skip that, and the apply plan asks only
 * about its own line.
 */
#include "provider-host/yox_production_routes/recipe_routes.hpp"

#include <cmath>
#include <utility>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_lane.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/line_recipe_save.hpp"
#include "orchestrator/yox_production/recipes/recipe_lines.hpp"
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"
#include "orchestrator/yox_recipe/recipe_share.hpp"
#include "orchestrator/yox_recipe_apply/recipe_apply.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"
#include "orchestrator/yox_recipe_share/share_plan.hpp"
#include "orchestrator/yox_recipe_share/share_text.hpp"
#include "provider-host/yox_production_routes/route_params.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace detail_recipe_routes {

namespace ko = orchestrator;
using ko::AppErrorV1;

// Gives the arms' answers one common schema version; each arm then adds its own members.
json::Value answer_head() {
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  return answer;
}

// Every Recipe store change waits until no Unity work runs or waits.
Result<void, AppErrorV1> require_idle_lane(const ProductionArmInput& input) {
  // Looks at the whole lane, so work on an unrelated line refuses the change too. Nothing blocks
  // here: the caller gets "busy" and has to send the request again.
  if (!ko::is_lane_idle(*input.routes.lanes->lane())) {
    return Err(ko::new_yox_production_error("busy", "Wait for the current production operation to finish."));
  }
  return ok;
}

}  // namespace detail_recipe_routes

Result<std::uint64_t, orchestrator::AppErrorV1> read_expected_revision_param(const json::Value& params) {
  // 2^53 - 1, the largest whole number up to which each whole number has a double of its own. An
  // unsigned 2^53 + 1 rounds to 2^53 in the conversion below and is still refused, as that lies
  // above the limit.
  constexpr double kMostSafe = 9007199254740991.0;
  const auto it = params.find("expectedRevision");
  if (it != params.end() && it->is_number()) {
    const double value = it->get<double>();
    // 3 and 3.0 pass; 3.5 fails the floor comparison, 0 and negative numbers fail the lower bound,
    // and infinity fails the upper one.
    if (!std::isnan(value) && std::floor(value) == value && value >= 1.0 && value <= kMostSafe) {
      // A whole unsigned number is taken exactly (a double holds every
      // value up to 2^53 exactly as well).
      if (it->is_number_unsigned()) return it->get<std::uint64_t>();
      // Reached by whole values not stored as unsigned, such as 3.0. The range test above makes
      // the cast exact.
      return static_cast<std::uint64_t>(value);
    }
  }
  // A missing member, a text such as "3" and a number out of range all end in this one error.
  return Err(orchestrator::new_yox_production_error("params_invalid", "Expected a positive safe Recipe revision."));
}

ProductionRouteOutcome yox_production_list_recipes_arm(const ProductionArmInput& input) {
  KIV_TRY(std::vector<orchestrator::SavedRecipeSummary> recipes,
          orchestrator::list_saved_recipes(input.routes.service->data_folder()));
  json::Value answer = detail_recipe_routes::answer_head();
  // Set before the loop so that an empty store answers an empty array; without it the member would
  // be missing.
  answer["recipes"] = json::Value::array();
  for (const auto& recipe : recipes) answer["recipes"].push_back(json::to_value(recipe));
  return answer;
}

ProductionRouteOutcome yox_production_get_recipe_arm(const ProductionArmInput& input) {
  // Read before the store is touched, so a request without a usable id costs no file access.
  KIV_TRY(std::string recipe_id, read_required_text_param(input.params, "recipeId"));
  KIV_TRY(orchestrator::LoadedSavedRecipe loaded,
          orchestrator::load_saved_recipe(input.routes.service->data_folder(), recipe_id));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["document"] = json::to_value(loaded.document);
  return answer;
}

ProductionRouteOutcome yox_production_recipe_image_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string recipe_id, read_required_text_param(input.params, "recipeId"));
  KIV_TRY(std::optional<std::string> image,
          orchestrator::read_saved_recipe_with_image(input.routes.service->data_folder(), recipe_id));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["recipeId"] = recipe_id;
  // The member is present in either case: a Recipe without an image answers null, which differs
  // from an error in loading the Recipe.
  answer["image"] = image ? preview_image_result(*image) : json::Value();
  return answer;
}

ProductionRouteOutcome yox_production_recipe_material_plan_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string recipe_id, read_required_text_param(input.params, "recipeId"));
  // The choices were already read by the router's common checks. An empty map means the request
  // made none, and it is passed on like any other.
  KIV_TRY(orchestrator::RecipeMaterialPlan plan,
          orchestrator::plan_recipe_materials_for_run(*input.routes.service, recipe_id, input.material_choices));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["plan"] = json::to_value(plan);
  return answer;
}

ProductionRouteOutcome yox_production_preview_recipe_share_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string text, read_required_text_param(input.params, "text"));
  // Works on the text alone, without the service or the data folder, so it needs no idle lane.
  // Storing the shared Recipe is left to the import arm.
  KIV_TRY(orchestrator::SharedRecipe shared, orchestrator::read_recipe_share_text(text));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["document"] = json::to_value(shared);
  return answer;
}

ProductionRouteOutcome yox_production_recipe_share_plan_arm(const ProductionArmInput& input) {
  KIV_TRY(std::string recipe_id, read_required_text_param(input.params, "recipeId"));
  KIV_TRY(orchestrator::RecipeSharePlan plan, orchestrator::plan_recipe_share_sources(*input.routes.service, recipe_id));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["plan"] = json::to_value(plan);
  return answer;
}

ProductionRouteOutcome yox_production_recipe_apply_plan_arm(const ProductionArmInput& input) {
  orchestrator::RecipeApplyReviewRequest request;
  KIV_TRY(request.run_id, read_required_text_param(input.params, "runId"));
  // Refuses only when this line itself has work admitted; work on other lines does not matter,
  // unlike in the arms that change the store. The check needs the run id, so it follows that read,
  // and it comes before the Recipe id: a busy line answers "busy" even when "recipeId" is missing.
  if (input.routes.lanes->is_run_in_admission_set(request.run_id)) {
    return Err(orchestrator::new_yox_production_error("busy", "This line has work running or waiting."));
  }
  KIV_TRY(request.recipe_id, read_required_text_param(input.params, "recipeId"));
  // Stays empty when the request named no avatar; the review receives that as it is.
  request.avatar_global_object_id = input.avatar_global_object_id;
  request.material_choices = input.material_choices;
  KIV_TRY(orchestrator::RecipeApplyPlan plan, orchestrator::review_recipe_application(*input.routes.service, request));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["plan"] = json::to_value(plan);
  return answer;
}

ProductionRouteOutcome yox_production_save_recipe_arm(const ProductionArmInput& input) {
  // Comes before the parameter reads, so during Unity work even a faulty request answers "busy".
  // The other arms that change the store keep the same order.
  KIV_TRY_VOID(detail_recipe_routes::require_idle_lane(input));
  // The id is made before the parameters are read.
  const std::string recipe_id = "recipe-" + orchestrator::make_time_ordered_uuid_text();
  KIV_TRY(std::string run_id, read_required_text_param(input.params, "runId"));
  KIV_TRY(std::string title, read_required_text_param(input.params, "title"));
  KIV_TRY(orchestrator::StoredRecipeDocument document,
          orchestrator::review_recipe_save(*input.routes.service, run_id, recipe_id, title));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["document"] = json::to_value(document);
  return answer;
}

ProductionRouteOutcome yox_production_rename_recipe_arm(const ProductionArmInput& input) {
  KIV_TRY_VOID(detail_recipe_routes::require_idle_lane(input));
  KIV_TRY(std::string recipe_id, read_required_text_param(input.params, "recipeId"));
  // The caller's expected revision goes to the store together with the change, so the comparison
  // belongs to the store operation and not to this arm. It is read before the title: a request
  // with revision 0 and no title is refused for the revision.
  KIV_TRY(std::uint64_t revision, read_expected_revision_param(input.params));
  KIV_TRY(std::string title, read_required_text_param(input.params, "title"));
  KIV_TRY(orchestrator::StoredRecipeDocument document,
          orchestrator::rename_stored_recipe(*input.routes.service, recipe_id, revision, title));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["document"] = json::to_value(document);
  return answer;
}

ProductionRouteOutcome yox_production_delete_recipe_arm(const ProductionArmInput& input) {
  KIV_TRY_VOID(detail_recipe_routes::require_idle_lane(input));
  KIV_TRY(std::string recipe_id, read_required_text_param(input.params, "recipeId"));
  KIV_TRY(std::uint64_t revision, read_expected_revision_param(input.params));
  // Must succeed before the answer is built, since "deleted" is set to true without a further
  // check.
  KIV_TRY_VOID(orchestrator::delete_stored_recipe(*input.routes.service, recipe_id, revision));
  json::Value answer = detail_recipe_routes::answer_head();
  // No document is left to return, so the answer names the removed Recipe by its id.
  answer["recipeId"] = recipe_id;
  answer["deleted"] = true;
  return answer;
}

ProductionRouteOutcome yox_production_import_recipe_arm(const ProductionArmInput& input) {
  KIV_TRY_VOID(detail_recipe_routes::require_idle_lane(input));
  KIV_TRY(std::string text, read_required_text_param(input.params, "text"));
  // Takes the same kind of share text as the preview arm, but answers the stored document, which
  // is why this arm requires the idle lane and the preview does not.
  KIV_TRY(orchestrator::StoredRecipeDocument document, orchestrator::import_shared_recipe(*input.routes.service, text));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["document"] = json::to_value(document);
  return answer;
}

ProductionRouteOutcome yox_production_export_recipe_arm(const ProductionArmInput& input) {
  KIV_TRY_VOID(detail_recipe_routes::require_idle_lane(input));
  // Sources are read ahead of the Recipe id and the plan digest, so faulty sources are reported
  // first when several parameters are wrong.
  KIV_TRY(orchestrator::TextMap sources, orchestrator::read_recipe_export_sources_param(input.params["sources"]));
  KIV_TRY(std::string recipe_id, read_required_text_param(input.params, "recipeId"));
  KIV_TRY(std::string plan_digest, read_required_text_param(input.params, "planDigest"));
  // The digest is handed on as the caller sent it; this arm does not compare it with a plan
  // itself, and a refusal from the preparation reaches the caller unchanged.
  KIV_TRY(orchestrator::RecipeShareExport exported,
          orchestrator::prepare_recipe_share(*input.routes.service, recipe_id, plan_digest, sources));
  json::Value answer = detail_recipe_routes::answer_head();
  answer["export"] = json::to_value(exported);
  return answer;
}

}  // namespace kiv::provider_host
