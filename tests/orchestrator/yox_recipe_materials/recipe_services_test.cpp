// The engine-facing Recipe services: held products keyed "booth:<number>"
// reach resolution as the bare numbers a Recipe names.
#include "orchestrator/yox_recipe_materials/recipe_services.hpp"

#include <gtest/gtest.h>

#include "orchestrator/yox_production/production_run_fixtures.hpp"

namespace recipe_services_test {

using namespace kiv::orchestrator;

// Drives one service object through matching, the all-resolved gate and the replay check. The
// Recipe has one material that is present and one that is merely held, so both outcomes show in a
// single result.
TEST(RecipeModelServices, ResolvesWithHeldProductsAndDelegates) {
  // The injected loader fails on each call. Resolution receives the Recipe as an argument, so the
  // checks below hold without a stored one.
  const RecipeModelServices services(
      [](const ProductionService&, std::string_view) -> kiv::Result<RecipeWithOrigin, RecipeStoreError> {
        return kiv::Err(RecipeStoreError{RecipeStoreError::InvalidRecipeId{}});
      });
  ProductionRecipe recipe;
  recipe.format_version = "0.5";
  recipe.recipe_id = "recipe-1";
  recipe.title = "Winter";
  recipe.editor_version = "2022.3.22f1";
  recipe.materials = {{"material-1", "Mika.unitypackage", std::string(64, 'a'), std::nullopt},
                      {"material-2", "Coat.unitypackage", std::string(64, 'b'), "777"}};
  recipe.avatar = {"material-1", "Assets/Mika.prefab", std::nullopt};
  recipe.outfits = {{"material-2", "Assets/Coat.prefab", std::nullopt, BindingMode::MergeArmature, "", "", false,
                     true, ""}};
  recipe.packages = {{"com.vrchat.avatars", "3.7.0"}, {"osmire.dev.modular-avatar", "1.10.0"}};
  // The one candidate shares its hash with material-1. Nothing here matches material-2, which
  // therefore has to be looked up among the held products.
  const std::vector<RecipeMaterialCandidate> candidates = {
      {"s1", "Mika.unitypackage", std::string(64, 'a'), {}}};
  // material-2 names "777" while the key is "booth:777". If the prefix were left on, the two would
  // not meet and Coat_v2.zip could not be offered as a download.
  const HeldProducts held = {{"booth:777", {{"d1", "Coat_v2.zip"}}}};
  const auto resolved = services.resolve_recipe_material_choices(recipe, candidates, held, {});
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved.value()[0].resolved->source_id, "s1");
  EXPECT_EQ(resolved.value()[1].status, RecipeMaterialStatus::MaterialNotDownloaded);
  EXPECT_EQ(resolved.value()[1].download_names, std::vector<std::string>{"Coat_v2.zip"});
  // A single material that is not downloaded is enough to fail the gate, although material-1 did
  // resolve.
  EXPECT_FALSE(services.require_all_recipe_materials_resolved(resolved.value()).has_value());

  ProductionRun line = production_run_fixtures::new_line("n3-1");
  // The project root is empty here, yet the flag inside the result's facts is enough for a true
  // answer.
  line.project_root.clear();
  line.result = kiv::json::Value::parse(R"({"facts":{"faceTracking":{"manualReplayRequired":true}}})");
  EXPECT_TRUE(services.requires_face_tracking_manual_replay(line));
}

}  // namespace recipe_services_test
