// The Recipe services the production line engine calls: material
// resolution, readiness, the Recipe-to-line comparison and the opaque-patch
// probe. Loading a saved Recipe belongs to the Recipe store, which the
// service configuration hands in.
#pragma once

#include <functional>
#include <string_view>

#include "orchestrator/yox_production/production_neighbours.hpp"

namespace kiv::orchestrator {

class RecipeModelServices final : public RecipeServices {
 public:
  using RecipeLoader = std::function<Result<RecipeWithOrigin, RecipeStoreError>(const ProductionService&,
                                                                                std::string_view)>;

  explicit RecipeModelServices(RecipeLoader load_recipe) : load_recipe_(std::move(load_recipe)) {}

  Result<RecipeWithOrigin, RecipeStoreError> load_recipe_with_origin(const ProductionService& service,
                                                                     std::string_view recipe_id) const override;
  // Product keys "booth:<number>" become the bare product numbers the
  // Recipe names; a product's download names are its downloadables' names.
  Result<std::vector<RecipeMaterialResolution>, AppErrorV1> resolve_recipe_material_choices(
      const ProductionRecipe& recipe, const std::vector<RecipeMaterialCandidate>& candidates,
      const HeldProducts& held, const TextMap& choices) const override;
  Result<TextMap, AppErrorV1> require_all_recipe_materials_resolved(
      const std::vector<RecipeMaterialResolution>& resolutions) const override;
  Result<ResolvedRecipeAssets, AppErrorV1> resolve_recipe_asset_references(
      const ProductionRecipe& recipe, const ProductionRun& line,
      const std::vector<RecipeMaterialResolution>& resolutions) const override;
  bool requires_face_tracking_manual_replay(const ProductionRun& line) const override;

 private:
  RecipeLoader load_recipe_;
};

}  // namespace kiv::orchestrator
