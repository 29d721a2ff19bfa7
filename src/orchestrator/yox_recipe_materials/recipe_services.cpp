/*
 * Connects the production line engine's service interface to the free functions that do the work.
 * Only material resolution needs its arguments converted; the other calls pass straight through.
 * The one piece of state is the loader given at construction.
 */
#include "orchestrator/yox_recipe_materials/recipe_services.hpp"

#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"
#include "orchestrator/yox_recipe_materials/material_resolution.hpp"

namespace kiv::orchestrator {

namespace detail_recipe_services {

constexpr std::string_view kProductKeyPrefix = "booth:";

OwnedProducts owned_products_of(const HeldProducts& held) {
  OwnedProducts owned;
  for (const auto& [key, downloadables] : held) {
    std::string_view id = key;
    // A key without the prefix is used as it is, so "booth:123" and "123" add their names to the
    // same product.
    if (id.starts_with(kProductKeyPrefix)) id.remove_prefix(kProductKeyPrefix.size());
    // The entry is created even when there are no downloadables, so the product still counts as
    // owned and reads as not downloaded, not as not owned.
    std::vector<std::string>& names = owned[std::string(id)];
    for (const HeldDownloadable& downloadable : downloadables) names.push_back(downloadable.name);
  }
  return owned;
}

}  // namespace detail_recipe_services

Result<RecipeWithOrigin, RecipeStoreError> RecipeModelServices::load_recipe_with_origin(
    const ProductionService& service, std::string_view recipe_id) const {
  // The loader must not be empty, since calling an empty std::function throws.
  return load_recipe_(service, recipe_id);
}

Result<std::vector<RecipeMaterialResolution>, AppErrorV1> RecipeModelServices::resolve_recipe_material_choices(
    const ProductionRecipe& recipe, const std::vector<RecipeMaterialCandidate>& candidates, const HeldProducts& held,
    const TextMap& choices) const {
  std::vector<HeldMaterialPackage> packages;
  packages.reserve(candidates.size());
  for (const RecipeMaterialCandidate& candidate : candidates) {
    packages.push_back({candidate.source_id, candidate.package_file_name, candidate.sha256, candidate.product_ids});
  }
  // The full qualification is needed: inside this method the bare name would find the member and
  // not the free function.
  return ::kiv::orchestrator::resolve_recipe_material_choices(
      recipe, packages, detail_recipe_services::owned_products_of(held), choices);
}

Result<TextMap, AppErrorV1> RecipeModelServices::require_all_recipe_materials_resolved(
    const std::vector<RecipeMaterialResolution>& resolutions) const {
  return ::kiv::orchestrator::require_all_recipe_materials_resolved(resolutions);
}

Result<ResolvedRecipeAssets, AppErrorV1> RecipeModelServices::resolve_recipe_asset_references(
    const ProductionRecipe& recipe, const ProductionRun& line,
    const std::vector<RecipeMaterialResolution>& resolutions) const {
  return ::kiv::orchestrator::resolve_recipe_asset_references(recipe, line, resolutions);
}

bool RecipeModelServices::requires_face_tracking_manual_replay(const ProductionRun& line) const {
  return ::kiv::orchestrator::requires_face_tracking_manual_replay(line);
}

}  // namespace kiv::orchestrator
