// Lines from a saved Recipe: the material plan and its digest, the source
// choices, the line creation with its Recipe members and refusals, and the
// SDK hand-off opening behind its gate.
#include "orchestrator/yox_production/recipes/recipe_lines.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/release/sdk_handoff_opening.hpp"
#include "production_job_fixture.hpp"

namespace recipe_lines_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::detail_of;
using Names = std::vector<std::string>;

// Creates lines from a Recipe held in the test fixture and then reads the stored line back, or
// checks that no line file appeared. A test edits the fixture's recipe or materials first, then
// queues the host's answers, then calls the service, because the answers are copied at the push.
// The Recipe callbacks are replaced by lambdas, so loading and the resolved check follow the
// fixture's data. The hand-off test uses the same service and host but builds its line directly.
constexpr const char* kRun = "n3-recipe";
constexpr const char* kEditorPath = "C:\\Unity\\2022.3.22f1\\Editor\\Unity.exe";

// The Avatar uses "m-av" and the single outfit uses "m-coat". "m-shader" is used by neither, which
// is what later makes its source a Dependency.
ProductionRecipe saved_recipe() {
  ProductionRecipe recipe;
  recipe.format_version = "0.1";
  recipe.recipe_id = "recipe-1";
  recipe.editor_version = "2022.3.22f1";
  recipe.materials = {{"m-av", "Mika.unitypackage", std::string(64, 'a'), std::nullopt},
                      {"m-coat", "Coat.unitypackage", std::string(64, 'b'), std::nullopt},
                      {"m-shader", "Shader.unitypackage", std::string(64, 'c'), std::nullopt}};
  recipe.avatar = {"m-av", "Assets/Mika/Mika.prefab", std::nullopt};
  RecipeOutfit coat;
  coat.material_id = "m-coat";
  coat.prefab_path = "Assets/Coat/Coat.prefab";
  recipe.outfits = {coat};
  recipe.packages = {{"com.vrchat.avatars", "3.7.0"}};
  recipe.adjustments = RecipeAdjustments{{}, {"Fix Write Defaults"}, {}, true};
  return recipe;
}

// The package name comes from the source id, so "s1" gives "s1.unitypackage", the same name
// local_input() builds, and not the name in the Recipe. The status keeps its default, which the
// plan test shows to count as ready.
RecipeMaterialResolution resolved(std::string material, std::string source, std::string digest) {
  RecipeMaterialResolution r;
  r.material_id = std::move(material);
  r.package_name = source + ".unitypackage";
  r.resolved = MaterialPackage{source, r.package_name, std::move(digest)};
  return r;
}

ProductionSource local_input(std::string id) {
  ProductionSource input;
  input.source_id = std::move(id);
  input.item_name = input.source_id;
  input.name = input.source_id + ".unitypackage";
  return input;
}

// Members are initialized before the constructor body runs, so recipe is already filled when the
// callbacks are installed. The load callback holds this and therefore must not outlive the
// fixture.
class RecipeLinesTest : public production_job_fixture::ProductionJobTest {
 protected:
  RecipeLinesTest() {
    // The member is copied at call time, so a test that edits recipe after construction gets its
    // edit loaded.
    recipes->load = [this](std::string_view) { return RecipeWithOrigin{recipe, std::nullopt}; };
    // One unresolved material fails the whole call and no partial map is returned. Otherwise each
    // material id maps to its source id, and a repeated material id would keep the last source.
    recipes->require_resolved = [](const std::vector<RecipeMaterialResolution>& all)
        -> kiv::Result<TextMap, AppErrorV1> {
      TextMap sources;
      for (const auto& r : all) {
        if (!r.resolved) {
          return kiv::Err(new_yox_production_error(
              "recipe_materials_unresolved", "Review the complete Recipe material list before preparing or applying it."));
        }
        sources[r.material_id] = r.resolved->source_id;
      }
      return sources;
    };
    materials = {resolved("m-av", "s1", std::string(64, 'a')), resolved("m-coat", "s2", std::string(64, 'b')),
                 resolved("m-shader", "s3", std::string(64, 'c'))};
  }

  // Both host answers are queued before the call that consumes them. An edit to materials must
  // come before create(), since push receives the vector's current content.
  kiv::Result<void, AppErrorV1> create(const TextMap& choices = {}) {
    host->planned_materials.push(materials);
    host->local_inputs.push(std::vector<ProductionSource>{local_input("s1"), local_input("s2"), local_input("s3")});
    return create_run_from_recipe(service(), kRun, "recipe-1", kEditorPath, choices);
  }
  // The check looks at the disk, so a refusal that had already written the line would be noticed.
  bool line_exists() const { return std::filesystem::exists(f.run_file(kRun)); }

  ProductionRecipe recipe = saved_recipe();
  std::vector<RecipeMaterialResolution> materials;
};

TEST_F(RecipeLinesTest, MaterialPlanReadinessAndDigest) {
  host->planned_materials.push(materials);
  auto ready = plan_recipe_materials_for_run(service(), "recipe-1", {{"m-av", "s1"}});
  ASSERT_TRUE(ready) << detail_of(ready.error());
  EXPECT_TRUE(ready->ready);
  EXPECT_EQ(ready->recipe_id, "recipe-1");
  EXPECT_EQ(ready->material_choices, (TextMap{{"m-av", "s1"}}));
  // The digest is 64 characters with no algorithm prefix, so it cannot be compared directly with a
  // prefixed form.
  EXPECT_EQ(ready->plan_digest.size(), 64U);
  EXPECT_FALSE(ready->plan_digest.starts_with("sha256:"));

  // The answer is queued again for each plan. Equal materials and choices give an equal digest,
  // while changing the choice for "m-av" from "s1" to "s9" changes it though the queued materials
  // are the same.
  host->planned_materials.push(materials);
  auto same = plan_recipe_materials_for_run(service(), "recipe-1", {{"m-av", "s1"}});
  EXPECT_EQ(same->plan_digest, ready->plan_digest);
  host->planned_materials.push(materials);
  auto other_choice = plan_recipe_materials_for_run(service(), "recipe-1", {{"m-av", "s9"}});
  EXPECT_NE(other_choice->plan_digest, ready->plan_digest);

  // The resolved package is still set here, so the status by itself turns ready to false.
  materials[1].status = RecipeMaterialStatus::MaterialNotDownloaded;
  host->planned_materials.push(materials);
  EXPECT_FALSE(plan_recipe_materials_for_run(service(), "recipe-1", {})->ready);

  recipes->load = nullptr;  // the Recipe cannot be loaded
  auto unloaded = plan_recipe_materials_for_run(service(), "recipe-1", {});
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error().code, "kiv.yox_production.store_failed");
}

TEST_F(RecipeLinesTest, SourceChoicesGiveTheAvatarRoleFirst) {
  // "m-av" now has two uses but its source appears once, as Avatar. "m-coat" loses its outfit
  // through this edit, so "s2" falls back to Dependency.
  recipe.outfits[0].material_id = "m-av";  // the Avatar's material is also an outfit's
  auto choices = recipe_source_choices(recipe, {{"m-av", "s1"}, {"m-coat", "s2"}, {"m-shader", "s3"}});
  ASSERT_TRUE(choices);
  EXPECT_EQ(*choices, (std::vector<SourceChoice>{
                          {"s1", SourceRole::Avatar}, {"s2", SourceRole::Dependency}, {"s3", SourceRole::Dependency}}));
  // A material missing from the map is an error, not a shorter list of choices.
  EXPECT_EQ(recipe_source_choices(recipe, {{"m-av", "s1"}}).error().code,
            "kiv.yox_production.recipe_materials_unresolved");
}

TEST_F(RecipeLinesTest, CreatesTheLineWithItsRecipeMembers) {
  ASSERT_TRUE(create());
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "preparing");
  // The roles follow the Recipe's use of each material: "m-av" gives "s1" the Avatar role,
  // "m-coat" gives "s2" Outfit, and the otherwise unused "m-shader" gives "s3" Dependency.
  EXPECT_EQ(line.choices, (std::vector<SourceChoice>{
                              {"s1", SourceRole::Avatar}, {"s2", SourceRole::Outfit}, {"s3", SourceRole::Dependency}}));
  EXPECT_EQ(line.recipe_id, "recipe-1");
  EXPECT_EQ(line.package_pins, recipe.packages);
  // This map is keyed by source id, while recipe_material_sources below is keyed by material id.
  // Mixing up the keys would make lookups miss.
  EXPECT_EQ(line.recipe_source_hashes,
            (TextMap{{"s1", std::string(64, 'a')}, {"s2", std::string(64, 'b')}, {"s3", std::string(64, 'c')}}));
  EXPECT_EQ(line.recipe_material_sources, (TextMap{{"m-av", "s1"}, {"m-coat", "s2"}, {"m-shader", "s3"}}));
  EXPECT_EQ(line.recipe_materials, materials);
  // The line records the choices passed to create(), here none, and not the sources found by
  // resolution, which are in the members above.
  EXPECT_TRUE(line.material_choices.empty());
  EXPECT_EQ(line.recipe_adjustments, recipe.adjustments);
}

TEST_F(RecipeLinesTest, RefusalsCreateNothing) {
  // The Editor's version must be the Recipe's exact text, both ways round.
  struct Case {
    const char* recipe_version;
    const char* editor_version;
  };
  // One version is a prefix of the other, so a prefix comparison in either direction would wrongly
  // accept one of the two cases.
  const std::vector<Case> cases = {{"2022.3.22f1", "2022.3.22f1c1"}, {"2022.3.22f1c1", "2022.3.22f1"}};
  for (const Case& c : cases) {
    recipe.editor_version = c.recipe_version;
    // The verified version counts, not the path. In the first case the path contains the Recipe's
    // version, yet the Editor reports "2022.3.22f1c1" and is refused.
    host->verified_editor.push(ProductionEditor{kEditorPath, c.editor_version});
    auto refused = create_run_from_recipe(service(), kRun, "recipe-1", kEditorPath, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production.recipe_editor_mismatch");
    // The message names the version the Recipe needs, not the one that was selected.
    EXPECT_EQ(detail_of(refused.error()), std::string("This Recipe was made with Unity ") + c.recipe_version +
                                              ". Select that exact Editor to reproduce it.");
    EXPECT_FALSE(line_exists());
  }
  // The matching version is restored so that the next refusal comes from the materials and not
  // from the Editor check.
  recipe.editor_version = "2022.3.22f1";

  // One unresolved material is enough to stop the creation, although the other two are resolved
  // and "m-av" has an explicit choice.
  materials[2].resolved.reset();
  materials[2].status = RecipeMaterialStatus::MaterialNotOwned;
  auto unresolved = create({{"m-av", "s1"}});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().code, "kiv.yox_production.recipe_materials_unresolved");
  EXPECT_FALSE(line_exists());
}

TEST_F(RecipeLinesTest, SdkHandoffOpensOnlyPastTheGate) {
  ProductionRun line = f.line(kRun);
  // A succeeded phase does not open the hand-off by itself. The fixture's initial gate still
  // refuses, and the refusal must come before the host is called.
  line.phase = "succeeded";
  store(line);
  auto refused = open_line_for_sdk_handoff(service(), kRun, task());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.not_scripted");
  EXPECT_TRUE(host->calls().empty());

  // Replacing the gate is the one change to the steps between the two attempts, so the different
  // outcome is due to it.
  steps->handoff_gate = [](std::string_view) -> kiv::Result<void, AppErrorV1> { return kiv::ok; };
  host->sdk_opens.push(Value{{"opened", true}});
  auto opened = open_line_for_sdk_handoff(service(), kRun, task());
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (Value{{"opened", true}}));
  // The call list covers the whole test, so a single entry also confirms that the refused attempt
  // opened nothing.
  EXPECT_EQ(host->calls(), (Names{"open_work_project_for_sdk"}));
}

}  // namespace recipe_lines_test
