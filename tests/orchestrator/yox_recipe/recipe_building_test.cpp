// A Recipe from an assembled line (retained sources, materials by hash,
// outfits, adjustments, pins) and the selection that assembles a Recipe.
#include "orchestrator/yox_recipe/recipe_building.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_run_fixtures.hpp"
#include "orchestrator/yox_recipe/recipe_fixtures.hpp"

namespace recipe_building_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

using recipe_fixtures::detail_text;

// Builds a Recipe from an assembled line and turns a Recipe back into a selection. The tests start
// from assembled_line(), change one part of it and call build(). The builder keeps the sources
// that were used, joins them into materials by hash, and then points the avatar, the outfits and
// the adjustments at those materials. It also pins package versions and validates the outcome, so
// a bad input can fail while it is being resolved or in the final validation.
inline PrefabCandidate prefab(std::string source, std::string path, bool avatar,
                              std::optional<std::string> guid = std::nullopt) {
  PrefabCandidate p;
  p.source_id = std::move(source);
  p.path = std::move(path);
  p.name = "p";
  p.is_avatar = avatar;
  p.prefab_guid = std::move(guid);
  return p;
}

// Each hash is one repeated letter, so the order of materials by hash can be read off the letters.
inline const std::string kHashA(64, 'a');
inline const std::string kHashB(64, 'b');
inline const std::string kHashC(64, 'c');
inline const std::string kHashD(64, 'd');

// An assembled line: avatar "av" (hash c), outfit "coat" (hash a), an unused
// extra "extra" (hash b) and "shoes" (hash d), the outfit wearing the coat.
inline ProductionRun assembled_line() {
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  line.phase = "succeeded";
  // The avatar's hash carries the "sha256:" prefix and the others do not, so both spellings pass
  // through these tests. The package paths mix backslashes, slashes and a bare name, and the
  // Recipe keeps just the file name.
  line.sources = {{"av", SourceRole::Avatar, "C:\\Booth\\Mika.unitypackage", "Mika", "sha256:" + kHashC,
                   {"Assets/Mika/Body.mat"}},
                  {"coat", SourceRole::Outfit, "downloads/Coat.unitypackage", "Coat", kHashA, {"Assets/Coat/Coat.mat"}},
                  {"extra", SourceRole::Auto, "Extra.unitypackage", "Extra", kHashB, {}},
                  {"shoes", SourceRole::Auto, "Shoes.unitypackage", "Shoes", kHashD, {}}};
  // The avatar prefab has a guid and the coat prefab has none, which covers both forms of the
  // optional field.
  line.prefabs = {prefab("av", "Assets/Mika/Mika.prefab", true, std::string(32, 'e')),
                  prefab("coat", "Assets/Coat/Coat.prefab", false)};
  // The used list names just the shoes. The avatar and the coat are kept because the observed
  // selection refers to them, and "extra" is in neither place, so it drops out.
  line.result = Value::parse(R"({"facts":{
    "observedSelection":{"avatarPrefab":"Assets/Mika/Mika.prefab","outfits":[
      {"sourceId":"coat","prefabPath":"Assets/Coat/Coat.prefab","mode":"merge_armature","bone":"",
       "toggleName":"Coat","active":true}]},
    "usedSourceIds":["shoes"],
    "packageVersions":{"osmire.dev.modular-avatar":"1.10.0","com.vrchat.avatars":"3.7.0"}}})");
  return line;
}

// The title has spaces around it, which the builder is expected to trim.
inline kiv::Result<ProductionRecipe, AppErrorV1> build(const ProductionRun& line,
                                                  const std::optional<RecipeAdjustments>& adjustments = std::nullopt) {
  return build_recipe_from_assembled_avatar(line, "recipe-1", "  Winter  ", adjustments);
}

TEST(RecipeBuilding, RetainsUsedSourcesAndListsMaterialsByHash) {
  const auto built = build(assembled_line());
  ASSERT_TRUE(built.has_value()) << detail_text(built.error());
  const ProductionRecipe& recipe = built.value();
  // Without the optimizer adjustment the Recipe has format 0.5; the optimizer test below gets 0.6.
  EXPECT_EQ(recipe.format_version, "0.5");
  EXPECT_EQ(recipe.title, "Winter");
  EXPECT_EQ(recipe.editor_version, "2022.3.22f1");
  // Numbered in source order (av 1, coat 2, shoes 3), listed by hash (a, c, d).
  const std::vector<RecipeMaterial> expected = {{"material-2", "Coat.unitypackage", kHashA, std::nullopt},
                                                {"material-1", "Mika.unitypackage", kHashC, std::nullopt},
                                                {"material-3", "Shoes.unitypackage", kHashD, std::nullopt}};
  EXPECT_EQ(recipe.materials, expected);
  // The avatar points to material-1 although that material is second in the list: references go by
  // id and not by position.
  EXPECT_EQ(recipe.avatar, (RecipePrefab{"material-1", "Assets/Mika/Mika.prefab", std::string(32, 'e')}));
  ASSERT_EQ(recipe.outfits.size(), 1u);
  EXPECT_EQ(recipe.outfits[0].material_id, "material-2");
  EXPECT_EQ(recipe.outfits[0].toggle_name, "Coat");
  EXPECT_TRUE(recipe.outfits[0].active);
  // A guid that was not observed stays absent in the Recipe.
  EXPECT_FALSE(recipe.outfits[0].prefab_guid.has_value());
  EXPECT_EQ(recipe.packages.size(), 2u);
}

TEST(RecipeBuilding, UsedSourceListAbsentOrEmpty) {
  ProductionRun line = assembled_line();
  // Without the list there is no telling which sources were used, so all four are kept, "extra"
  // included.
  line.result["facts"].erase("usedSourceIds");
  auto built = build(line);
  ASSERT_TRUE(built.has_value()) << detail_text(built.error());
  EXPECT_EQ(built.value().materials.size(), 4u);

  // An empty list is a real answer, namely that nothing beyond the selection was used. That leaves
  // the avatar and the coat.
  line.result["facts"]["usedSourceIds"] = Value::array();
  built = build(line);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built.value().materials.size(), 2u);

  line.result["facts"]["usedSourceIds"] = Value::array({1});  // not a list of texts: no list
  built = build(line);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built.value().materials.size(), 4u);
}

TEST(RecipeBuilding, PrefixedAndBareHashesShareOneMaterial) {
  ProductionRun line = assembled_line();
  // Avatar and shoes now have the same hash once the prefix is removed, so three retained sources
  // give two materials.
  line.sources[3].sha256 = kHashC;  // shoes: the avatar's hash without prefix
  const auto built = build(line);
  ASSERT_TRUE(built.has_value()) << detail_text(built.error());
  const auto& materials = built.value().materials;
  ASSERT_EQ(materials.size(), 2u);
  // The coat sorts first with hash a. The shared material keeps the number and the package name of
  // its first source, the avatar.
  EXPECT_EQ(materials[1].id, "material-1");
  EXPECT_EQ(materials[1].package_name, "Mika.unitypackage");
}

TEST(RecipeBuilding, Failures) {
  // One change to a good line, with the code and detail text it must lead to.
  struct Case {
    std::string name;
    std::function<void(ProductionRun&)> change;
    std::string code;
    std::string detail;
  };
  // The second avatar prefab belongs to "extra", which is a source of the line, so the path has
  // two owners and is refused. A version that is not text voids the whole map, the readable ones
  // included, and gives the same error as having no map. Removing the vrchat package leaves a
  // readable map that fails later for lack of a required pin.
  const std::vector<Case> table = {
      {"no observed selection", [](ProductionRun& l) { l.result["facts"].erase("observedSelection"); },
       "kiv.yox_production.recipe_scene_unverified",
       "Reinspect a successfully assembled Avatar before saving a Recipe."},
      {"unreadable observed selection", [](ProductionRun& l) { l.result["facts"]["observedSelection"] = 3; },
       "kiv.yox_production.recipe_scene_unverified",
       "Reinspect a successfully assembled Avatar before saving a Recipe."},
      {"two avatar prefabs at the path",
       [](ProductionRun& l) { l.prefabs.push_back(prefab("extra", "Assets/Mika/Mika.prefab", true)); },
       "kiv.yox_production.recipe_invalid", "The Avatar input is ambiguous."},
      {"outfit of a foreign source",
       [](ProductionRun& l) { l.result["facts"]["observedSelection"]["outfits"][0]["sourceId"] = "gone"; },
       "kiv.yox_production.recipe_invalid", "An observed outfit has no retained input."},
      {"no package versions", [](ProductionRun& l) { l.result["facts"].erase("packageVersions"); },
       "kiv.yox_production.recipe_invalid", "No observed dependency versions."},
      {"a version that is not text", [](ProductionRun& l) { l.result["facts"]["packageVersions"]["x.y"] = 1; },
       "kiv.yox_production.recipe_invalid", "No observed dependency versions."},
      {"no vrchat pin", [](ProductionRun& l) { l.result["facts"]["packageVersions"].erase("com.vrchat.avatars"); },
       "kiv.yox_production.recipe_invalid", "Recipe dependencies require exact observed package versions."},
  };
  for (const Case& c : table) {
    // A fresh line for each case, so the changes do not add up.
    ProductionRun line = assembled_line();
    c.change(line);
    const auto built = build(line);
    ASSERT_FALSE(built.has_value()) << c.name;
    EXPECT_EQ(built.error().code, c.code) << c.name;
    EXPECT_EQ(detail_text(built.error()), c.detail) << c.name;
  }
}

// The editor bridge's inspection writes the installed versions beside the
// facts, at the top of the line's result: a Recipe is built from those too,
// and the facts' own map wins when both are there.
TEST(RecipeBuilding, PackageVersionsBesideTheFacts) {
  ProductionRun line = assembled_line();
  // This is a copy, so erasing the original on the next line leaves it intact.
  Value versions = line.result["facts"]["packageVersions"];
  line.result["facts"].erase("packageVersions");
  line.result["packageVersions"] = versions;
  auto built = build(line);
  ASSERT_TRUE(built.has_value()) << detail_text(built.error());
  EXPECT_EQ(built.value().packages.at("com.vrchat.avatars"), "3.7.0");

  line.result["facts"]["packageVersions"] = versions;
  // The two maps now disagree, 3.8.0 in the facts against 3.7.0 beside them, which shows which one
  // is used.
  line.result["facts"]["packageVersions"]["com.vrchat.avatars"] = "3.8.0";
  built = build(line);
  ASSERT_TRUE(built.has_value()) << detail_text(built.error());
  EXPECT_EQ(built.value().packages.at("com.vrchat.avatars"), "3.8.0");

  // The map beside the facts must meet the same rule: one version that is not text refuses it. The
  // map in the facts is erased next, because otherwise it would be used first.
  line.result["packageVersions"]["x.y"] = 1;
  line.result["facts"].erase("packageVersions");
  built = build(line);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(detail_text(built.error()), "No observed dependency versions.");
}

TEST(RecipeBuilding, AvatarPrefabOfAForeignSourceDoesNotCount) {
  ProductionRun line = assembled_line();
  // "gone" is not a source of the line, so this second prefab at the avatar's path does not make
  // the avatar ambiguous, unlike the one from "extra" in the failure table.
  line.prefabs.push_back(prefab("gone", "Assets/Mika/Mika.prefab", true));
  EXPECT_TRUE(build(line).has_value());
}

TEST(RecipeBuilding, AdjustmentsMoveToRecipeMaterialIds) {
  ProductionRun line = assembled_line();
  RecipeAdjustments adjustments;
  // A fit names its material by "m-" and the hash. Hash a belongs to the coat, so the builder
  // rewrites the id to material-2.
  adjustments.fits = {{"m-" + kHashA, {}}};
  // The lighting entry has no material id. Its file is listed in the asset paths of the coat's
  // source, and that is how it finds material-2.
  adjustments.lighting = {{std::nullopt, "Assets/Coat/Coat.mat", "0", "1"}};
  auto built = build(line, adjustments);
  ASSERT_TRUE(built.has_value()) << detail_text(built.error());
  EXPECT_EQ(built.value().adjustments->fits[0].material_id, "material-2");
  EXPECT_EQ(built.value().adjustments->lighting[0].material_id, "material-2");

  // A fit of no retained hash keeps its id and then fails validation.
  adjustments.fits = {{"m-" + std::string(64, '9'), {}}};
  built = build(line, adjustments);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(detail_text(built.error()), "Recipe fits reference declared material IDs with bounded object paths.");

  // A material file in two retained packages of different hashes is ambiguous...
  adjustments.fits.clear();
  // The shoes are retained through the used list and now claim the coat's material file too, so
  // the file leads to hash a and to hash d.
  line.sources[3].asset_paths = {"Assets/Coat/Coat.mat"};
  built = build(line, adjustments);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(detail_text(built.error()), "A lighting material has no unique retained package.");
  // ...but not when both packages have one hash.
  line.sources[3].sha256 = "sha256:" + kHashA;
  // With the prefix removed both packages have hash a and form one material, so the file has a
  // single owner again.
  built = build(line, adjustments);
  ASSERT_TRUE(built.has_value()) << detail_text(built.error());
  EXPECT_EQ(built.value().adjustments->lighting[0].material_id, "material-2");
  // A material file in no retained package.
  adjustments.lighting[0].material = "Assets/None.mat";
  // With no package to own the file the build fails; the lighting entry is not silently left out.
  EXPECT_FALSE(build(line, adjustments).has_value());
}

TEST(RecipeBuilding, OptimizerPinsItsPackage) {
  ProductionRun line = assembled_line();
  RecipeAdjustments adjustments;
  // The optimizer is switched on, but neither the facts nor the line record a version for it, so
  // there is nothing to pin.
  adjustments.optimizer = true;
  auto built = build(line, adjustments);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(detail_text(built.error()), "Recipe 0.6 requires a pinned com.belvor9.avatar-optimizer dependency.");

  // The line's own optimizer record supplies the version that the observed packages lack.
  line.optimizer = OptimizerState{true, "1.8.0", std::nullopt};
  built = build(line, adjustments);
  ASSERT_TRUE(built.has_value()) << detail_text(built.error());
  // Using the optimizer raises the format from 0.5 to 0.6 and adds its package to the pins.
  EXPECT_EQ(built.value().format_version, "0.6");
  EXPECT_EQ(built.value().packages.at("com.belvor9.avatar-optimizer"), "1.8.0");

  // The observed version wins over the line's record.
  line.result["facts"]["packageVersions"]["com.belvor9.avatar-optimizer"] = "1.9.0";
  built = build(line, adjustments);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built.value().packages.at("com.belvor9.avatar-optimizer"), "1.9.0");
}

TEST(RecipeBuilding, SelectionFromRecipe) {
  ProductionRun line = assembled_line();
  ProductionRecipe recipe = build(line).value();
  // A toggle name made of spaces comes out empty in the selection.
  recipe.outfits[0].toggle_name = "   ";
  // Maps the Recipe's material ids to the source ids of the line that will use it.
  const TextMap sources = {{"material-1", "s-av"}, {"material-2", "s-coat"}, {"material-3", "s-shoes"}};
  const auto selection = assembly_selection_from_recipe(recipe, sources);
  ASSERT_TRUE(selection.has_value()) << detail_text(selection.error());
  EXPECT_EQ(selection.value().avatar_prefab, "Assets/Mika/Mika.prefab");
  ASSERT_EQ(selection.value().outfits.size(), 1u);
  EXPECT_EQ(selection.value().outfits[0].source_id, "s-coat");
  EXPECT_EQ(selection.value().outfits[0].toggle_name, "");
  EXPECT_TRUE(selection.value().outfits[0].active);

  // No outfit or avatar refers to material-3, yet leaving it out is refused: each listed material
  // needs a source.
  const TextMap partial = {{"material-1", "s-av"}, {"material-2", "s-coat"}};
  const auto missing = assembly_selection_from_recipe(recipe, partial);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "kiv.yox_production.recipe_material_missing");
  EXPECT_FALSE(assembly_selection_from_recipe(recipe, TextMap{}).has_value());

  // The source map is complete here, so the malformed id is what fails. The Recipe is validated
  // even though it was built in memory.
  recipe.recipe_id = "bad_id";
  const auto invalid = assembly_selection_from_recipe(recipe, sources);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(detail_text(invalid.error()), "Unsupported or malformed Recipe header.");
}

}  // namespace recipe_building_test
