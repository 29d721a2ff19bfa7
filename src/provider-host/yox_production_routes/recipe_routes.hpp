// The arms of the saved Recipe methods: the reads ("listRecipes",
// "getRecipe", "recipeImage", "recipeMaterialPlan", "previewRecipeShare")
// answer at once and never look at the Unity work lane; the store changes
// ("saveRecipe", "renameRecipe", "deleteRecipe", "importRecipe",
// "exportRecipe") are refused while anything runs or waits on the lane.
// The share and apply plans ("recipeSharePlan", "recipeApplyPlan") answer
// at once; the apply plan refuses a line with Unity work admitted, queued
// or running.
#pragma once

#include <cstdint>

#include "provider-host/yox_production_routes/production_router.hpp"

namespace kiv::provider_host {

ProductionRouteOutcome yox_production_list_recipes_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_get_recipe_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_recipe_image_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_recipe_material_plan_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_preview_recipe_share_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_recipe_share_plan_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_recipe_apply_plan_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_save_recipe_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_rename_recipe_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_delete_recipe_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_import_recipe_arm(const ProductionArmInput& input);
ProductionRouteOutcome yox_production_export_recipe_arm(const ProductionArmInput& input);

// "expectedRevision": any JSON number whose value is whole and within 1 to
// 2^53-1 (1.0 included); else params_invalid "Expected a positive safe
// Recipe revision.".
Result<std::uint64_t, orchestrator::AppErrorV1> read_expected_revision_param(const json::Value& params);

}  // namespace kiv::provider_host
