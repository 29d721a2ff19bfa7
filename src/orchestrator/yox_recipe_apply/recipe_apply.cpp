/*
 * Compares a saved Recipe with a production line, then turns the confirmed comparison into one
 * assembly job. The review gathers the line, the Recipe, its materials and the fits into a plan,
 * and computes the plan's digest last. The apply step runs that same review again and goes on only
 * if the digest still equals the one the caller confirmed. It then picks the outfits with
 * choose_apply_selection, marks those to be written with build_recipe_apply_target, and passes
 * both to the job. Lines are edited as local copies, so an early error return drops the edits.
 */
#include "orchestrator/yox_recipe_apply/recipe_apply.hpp"

#include <algorithm>
#include <utility>

#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "orchestrator/yox_recipe/recipe_conversions.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe_apply/target_resolution.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"

namespace kiv::orchestrator {

namespace detail_recipe_apply {

constexpr std::size_t kNewAvatarKeyDigits = 24;

// The Recipe and line services the review needs; a service built without
// them cannot review.
struct ApplyServices {
  // These are references into what the service points to, so the struct must not be kept longer
  // than those objects live.
  const ProductionStepRunners& steps;
  const ProductionAnalyses& analyses;
  const RecipeServices& recipes;
};

Result<ApplyServices, AppErrorV1> apply_services(const ProductionService& service) {
  // All three pointers are tested before the dereferences below; a single missing one makes the
  // whole feature unavailable.
  if (service.steps() == nullptr || service.analyses() == nullptr || service.recipes() == nullptr) {
    return Err(yox_production_error_from_str("recipe_scene_unverified",
                                             "Recipe application is not available in this service."));
  }
  return ApplyServices{*service.steps(), *service.analyses(), *service.recipes()};
}

// Answers a copy, empty when there is no resolution or when it has no adjustments, so callers need
// not tell these cases apart.
std::vector<RecipeFit> asset_fits_of(const std::optional<ResolvedRecipeAssets>& resolution) {
  if (!resolution || !resolution->adjustments) return {};
  return resolution->adjustments->fits;
}

}  // namespace detail_recipe_apply

Result<RecipeApplyPlan, AppErrorV1> review_recipe_application(const ProductionService& service,
                                                              const RecipeApplyReviewRequest& request) {
  using namespace detail_recipe_apply;
  KIV_TRY(ApplyServices services, apply_services(service));
  KIV_TRY(ProductionRun line, read_production_run(service, request.run_id));
  // Tested before the phase, so a line that needs the manual replay reports that error whatever
  // its phase is.
  if (services.recipes.requires_face_tracking_manual_replay(line)) {
    return Err(face_tracking_manual_replay_error());
  }
  if (line.phase != "succeeded" && line.phase != "ready") {
    return Err(yox_production_error_from_str("inspect_required",
                                             "Reinspect the retained Avatar before applying a Recipe."));
  }
  // The plan is built from facts recorded at the last inspection. They describe the project only
  // while its fingerprint still matches, so a difference ends the review before those facts are
  // read.
  KIV_TRY(FingerprintComparison fingerprint, services.steps.compare_work_project_fingerprint(service, line));
  if (!fingerprint.equal) {
    return Err(yox_production_error_from_str("project_drift",
                                             "The project changed. Reinspect it before comparing the Recipe."));
  }
  // The Recipe is loaded twice for two uses: this result supplies the stored document for the
  // digest, the next one the Recipe that is resolved against the line.
  KIV_TRY(LoadedSavedRecipe stored, load_saved_recipe(service.data_folder(), request.recipe_id));
  KIV_TRY(ProductionRecipe recipe, load_recipe_with_origin(service.data_folder(), request.recipe_id));
  KIV_TRY(auto materials, service.adapter().plan_recipe_materials(recipe, request.material_choices));
  KIV_TRY(RecipeApplyPlan plan,
          resolve_recipe_apply_target(services.recipes, line, recipe, request.avatar_global_object_id,
                                      std::move(materials), request.material_choices));

  // The resolved sources go into a copy, because the asset resolution and the fit collection below
  // take them from a line.
  ProductionRun working = line;
  working.recipe_material_sources = map_resolved_material_sources(plan.materials);
  std::optional<ResolvedRecipeAssets> resolution;
  // A plan that cannot be applied still gets its fits and digest, but without fits from an asset
  // resolution.
  if (plan.can_apply) {
    KIV_TRY(ResolvedRecipeAssets assets,
            services.recipes.resolve_recipe_asset_references(recipe, working, plan.materials));
    resolution = std::move(assets);
  }
  std::vector<AppliedFit> fits =
      services.analyses.collect_saved_fits_to_apply(service, working, plan.recipe_selection, asset_fits_of(resolution));
  // Outfits the line keeps keep their saved fits.
  for (const OutfitSelection& outfit : plan.current_selection.outfits) {
    // An outfit whose source already has a fit is skipped, so that the Recipe's fit is not joined
    // by an older one. If the Recipe gave a fit for A and the line holds A and B, only B is
    // collected here, with a selection of that one outfit.
    const bool collected = std::any_of(fits.begin(), fits.end(),
                                       [&](const AppliedFit& fit) { return fit.source_id == outfit.source_id; });
    if (collected) continue;
    const AssemblySelection one{plan.current_selection.avatar_prefab, {outfit}};
    for (AppliedFit& fit : services.analyses.collect_saved_fits_to_apply(service, working, one, {})) {
      fits.push_back(std::move(fit));
    }
  }
  plan.fits = applied_fits_to_fit_refs(fits);
  // Has to come last: the digest is computed from the plan with its fits filled in, together with
  // the working line and the stored document.
  plan.plan_digest = compute_apply_plan_digest(plan, run_to_json_value(working), stored.document);
  return plan;
}

Result<AssemblySelection, AppErrorV1> choose_apply_selection(const RecipeApplyPlan& plan, RecipeApplyChoice choice) {
  if (!plan.can_apply) {
    return Err(yox_production_error_from_str(
        "recipe_inputs_unresolved",
        "Review missing materials and prefabs, then prepare and inspect them before applying this Recipe."));
  }
  // Returned before the blocker is looked at, because the blocker concerns merging into the
  // current Avatar and does not stop a new one.
  if (choice == RecipeApplyChoice::NewAvatar) return plan.recipe_selection;
  if (plan.overlay_blocker) return Err(yox_production_error_from_str("recipe_target_ambiguous", *plan.overlay_blocker));
  AssemblySelection selection = plan.current_selection;
  for (const OutfitSelection& incoming : plan.recipe_selection.outfits) {
    // With A and B in the line and B and C in the Recipe, RecipeWins gives A, the Recipe's B and
    // C; otherwise B stays as it is in the line. Current outfits keep their places and new ones go
    // to the end. The search is repeated for each outfit because push_back can invalidate
    // iterators.
    auto current = std::find_if(selection.outfits.begin(), selection.outfits.end(),
                                [&](const OutfitSelection& o) { return o.source_id == incoming.source_id; });
    if (current == selection.outfits.end()) {
      selection.outfits.push_back(incoming);
    } else if (choice == RecipeApplyChoice::RecipeWins) {
      // The name is taken out before the whole outfit is overwritten, and put back only when the
      // Recipe's own name is blank.
      std::string kept_toggle = std::move(current->toggle_name);
      *current = incoming;
      if (common::is_blank(incoming.toggle_name)) current->toggle_name = std::move(kept_toggle);
    }
  }
  return selection;
}

RecipeApplyTarget build_recipe_apply_target(const RecipeApplyPlan& plan, RecipeApplyChoice choice,
                                            const AssemblySelection& selection) {
  using namespace detail_recipe_apply;
  RecipeApplyTarget target;
  target.avatar_global_object_id = plan.avatar_global_object_id;
  const bool new_avatar = choice == RecipeApplyChoice::NewAvatar;
  // The key is cut from the digest, so the same plan gives the same key each time.
  if (new_avatar) target.new_avatar_key = "recipe-" + plan.plan_digest.substr(0, kNewAvatarKeyDigits);
  for (const OutfitSelection& outfit : selection.outfits) {
    // Outfits are compared as a whole, so one changed field is enough to have the outfit written.
    // Merging leaves identical outfits out of the list; a new Avatar needs all of them.
    const bool unchanged =
        std::find(plan.current_selection.outfits.begin(), plan.current_selection.outfits.end(), outfit) !=
        plan.current_selection.outfits.end();
    if (new_avatar || !unchanged) target.write_source_ids.push_back(outfit.source_id);
  }
  return target;
}

Result<json::Value, AppErrorV1> apply_recipe_to_line(const ProductionService& service, const RecipeAssemblyJob& job,
                                                     const RecipeApplyRequest& request, TaskContext& task) {
  using namespace detail_recipe_apply;
  KIV_TRY(RecipeApplyPlan plan, review_recipe_application(service, request.review));
  // Unconfirmed differences are reported before a changed digest, so the caller may meet this
  // error first even when both apply.
  if (!request.recipe_differences_confirmed && !plan.recipe_differences.empty()) {
    return Err(yox_production_error_from_str(
        "recipe_differences_confirmation_required",
        "Confirm the exact Recipe differences in the reviewed plan before application."));
  }
  if (request.plan_digest != plan.plan_digest) {
    return Err(
        yox_production_error_from_str("plan_drift", "The Recipe or Avatar changed. Review their differences again."));
  }
  KIV_TRY(ApplyServices services, apply_services(service));
  KIV_TRY(LoadedSavedRecipe stored, load_saved_recipe(service.data_folder(), request.review.recipe_id));
  KIV_TRY(AssemblySelection selection, choose_apply_selection(plan, request.choice));
  // The review returns only its plan, not its working line, so the line is read again and given
  // the Recipe's data here.
  KIV_TRY(ProductionRun line, read_production_run(service, request.review.run_id));
  KIV_TRY(TextMap material_sources, services.recipes.require_all_recipe_materials_resolved(plan.materials));
  // Must be set before the assets are resolved against this line, in the same order as in the
  // review.
  line.recipe_material_sources = std::move(material_sources);
  KIV_TRY(ResolvedRecipeAssets assets,
          services.recipes.resolve_recipe_asset_references(stored.recipe, line, plan.materials));
  line.recipe_materials = plan.materials;
  line.material_choices = request.review.material_choices;
  line.recipe_differences = plan.recipe_differences;
  line.recipe_id = request.review.recipe_id;
  line.package_pins = stored.recipe.packages;
  // The review validated the current and the Recipe's selection separately; a merged selection is
  // checked as a whole for the first time here.
  KIV_TRY_VOID(validate_assembly_selection(line, selection, false));

  RecipeAssemblyRequest assembly;
  assembly.target = build_recipe_apply_target(plan, request.choice, selection);
  // Collected before the selection and the adjustments are moved away below. A merged selection
  // already holds the outfits the line keeps, so one call replaces the review's second pass.
  assembly.fits = services.analyses.collect_saved_fits_to_apply(service, line, selection,
                                                                asset_fits_of(std::optional(assets)));
  assembly.selection = std::move(selection);
  assembly.asset_adjustments = std::move(assets.adjustments);
  assembly.confirmed_plan_digest = plan.plan_digest;
  return job.run_assembly_job(service, line, assembly, task);
}

}  // namespace kiv::orchestrator
