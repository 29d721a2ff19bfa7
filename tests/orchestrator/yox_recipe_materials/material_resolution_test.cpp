// Resolving a Recipe's materials against held packages (rules, precedence,
// statuses) and comparing a Recipe with a line's prefabs, fits and lighting.
#include "orchestrator/yox_recipe_materials/material_resolution.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/yox_production/production_run_fixtures.hpp"

namespace material_resolution_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// An empty result means that the error has no parameters or no "detail" among them. std::get
// throws if the parameter isn't a string.
inline std::string detail_text(const AppErrorV1& error) {
  if (!error.params) return "";
  const auto it = error.params->find("detail");
  return it == error.params->end() ? "" : std::get<std::string>(it->second);
}

// The two hashes must differ, because a package with an equal hash counts as the exact original of
// a material.
inline const std::string kAvatarHash(64, 'a');
inline const std::string kCoatHash(64, 'b');

// Avatar "material-1" (no product), coat "material-2" (product 777).
inline ProductionRecipe recipe() {
  ProductionRecipe r;
  r.format_version = "0.5";
  r.recipe_id = "recipe-1";
  r.title = "Winter";
  r.editor_version = "2022.3.22f1";
  // Each material gives its id, package file name, hash and optional product. The missing product
  // on material-1 means that no product rule can find a package for it, only its hash.
  r.materials = {{"material-1", "Mika.unitypackage", kAvatarHash, std::nullopt},
                 {"material-2", "Coat.unitypackage", kCoatHash, "777"}};
  // The guid equals the one on the avatar prefab in line(), so the avatar can still be found after
  // its path changes.
  r.avatar = {"material-1", "Assets/Mika/Mika.prefab", std::string(32, 'e')};
  // No guid is given for the coat's prefab, so it can be matched by path or file name only.
  r.outfits = {{"material-2", "Assets/Coat/Coat.prefab", std::nullopt, BindingMode::MergeArmature, "", "Coat", true,
                true, ""}};
  r.packages = {{"com.vrchat.avatars", "3.7.0"}, {"osmire.dev.modular-avatar", "1.10.0"}};
  return r;
}

// Products default to none, which leaves the hash as the only way for such a package to match.
inline HeldMaterialPackage held(std::string source, std::string name, std::string sha,
                                std::vector<std::string> products = {}) {
  return {std::move(source), std::move(name), std::move(sha), std::move(products)};
}

// Mind the argument order: choices come before owned products here, but after them in the function
// called. Tests that need owned products therefore pass an empty map of choices first.
inline kiv::Result<std::vector<RecipeMaterialResolution>, AppErrorV1> resolve(
    const std::vector<HeldMaterialPackage>& packages, const TextMap& choices = {}, const OwnedProducts& owned = {}) {
  return resolve_recipe_material_choices(recipe(), packages, owned, choices);
}

// The packages are tried in steps: an equal hash, then the Recipe's file name among the product's
// packages, then a sole package of the product. Only when these settle nothing does a choice
// decide. Result 0 is the avatar and 1 the coat, in the order of the Recipe's materials.
TEST(MaterialResolution, RulesAndPrecedence) {
  // Two exact packages: the smaller source id wins; choosing the other fails.
  const std::vector<HeldMaterialPackage> exact = {held("s9", "Mika.unitypackage", kAvatarHash),
                                                  held("s2", "Mika-copy.unitypackage", kAvatarHash),
                                                  held("c1", "Coat.unitypackage", kCoatHash, {"777"})};
  auto r = resolve(exact);
  ASSERT_TRUE(r.has_value()) << detail_text(r.error());
  // "s9" comes first in the list and has the Recipe's file name, yet "s2" wins, so neither list
  // order nor name breaks a tie between equal hashes.
  EXPECT_EQ(r.value()[0].resolved->source_id, "s2");
  EXPECT_EQ(r.value()[1].resolved->source_id, "c1");
  // "s9" has the right hash too, but a choice can't override a material that already resolves.
  auto chose_other = resolve(exact, {{"material-1", "s9"}});
  ASSERT_FALSE(chose_other.has_value());
  EXPECT_EQ(detail_text(chose_other.error()),
            "An exact original or uniquely resolved package takes precedence. Refresh the material list.");
  // Confirming what resolves is accepted.
  EXPECT_TRUE(resolve(exact, {{"material-1", "s2"}}).has_value());

  // Three product packages, one with the Recipe's name: rule (b).
  const std::vector<HeldMaterialPackage> named = {held("s1", "Mika.unitypackage", kAvatarHash),
                                                  held("p3", "Coat-v2.unitypackage", std::string(64, '3'), {"777"}),
                                                  held("p2", "Coat.unitypackage", std::string(64, '2'), {"777"}),
                                                  held("p1", "Coat-v3.unitypackage", std::string(64, '1'), {"777"})};
  r = resolve(named);
  ASSERT_TRUE(r.has_value());
  // None of the three coats has the Recipe's hash, so the file name decides: "p2" is the one
  // called Coat.unitypackage.
  EXPECT_EQ(r.value()[1].resolved->source_id, "p2");
  // The candidates still list all three packages of the product, although one of them was
  // resolved.
  EXPECT_EQ(r.value()[1].candidates.size(), 3u);

  // One product package under another name: rule (c); a choice must confirm it.
  const std::vector<HeldMaterialPackage> single = {held("s1", "Mika.unitypackage", kAvatarHash),
                                                   held("p9", "Coat-v9.unitypackage", std::string(64, '9'), {"777"})};
  r = resolve(single);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value()[1].resolved->source_id, "p9");
  // "s1" isn't a package of product 777, but the refusal speaks of precedence. A material that
  // resolves by itself is compared with the choice before the choice is looked up among the
  // candidates.
  auto other_choice = resolve(single, {{"material-2", "s1"}});
  ASSERT_FALSE(other_choice.has_value());
  EXPECT_EQ(detail_text(other_choice.error()),
            "An exact original or uniquely resolved package takes precedence. Refresh the material list.");

  // Two product packages of other names: a choice is required, candidates by name.
  const std::vector<HeldMaterialPackage> two = {held("s1", "Mika.unitypackage", kAvatarHash),
                                                held("pb", "Coat-b.unitypackage", std::string(64, '3'), {"777"}),
                                                held("pa", "Coat-c.unitypackage", std::string(64, '2'), {"777"}),
                                                held("pc", "Coat-a.unitypackage", std::string(64, '1'), {"777"})};
  r = resolve(two);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value()[1].status, RecipeMaterialStatus::MaterialChoiceRequired);
  ASSERT_EQ(r.value()[1].candidates.size(), 3u);
  // The packages are given as pb, pa, pc, with names ending in b, c and a. Sorting by file name
  // yields pc, pb, pa, whereas sorting by source id would put pa first.
  EXPECT_EQ(r.value()[1].candidates[0].source_id, "pc");
  EXPECT_EQ(r.value()[1].candidates[2].source_id, "pa");
  // The same packages with a choice turn the status from MaterialChoiceRequired into Ready.
  r = resolve(two, {{"material-2", "pa"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value()[1].status, RecipeMaterialStatus::Ready);
  EXPECT_EQ(r.value()[1].resolved->source_id, "pa");
  // "s1" is held but not listed for product 777. As nothing resolves the coat by itself here, the
  // choice is checked against the product's packages and fails with the other text.
  auto not_held = resolve(two, {{"material-2", "s1"}});
  ASSERT_FALSE(not_held.has_value());
  EXPECT_EQ(detail_text(not_held.error()), "The selected package is not held for this BOOTH product.");
  // With no packages held, the chosen source can't be found; material-1 has no product, yet the
  // text is the same.
  not_held = resolve({}, {{"material-1", "s1"}});
  ASSERT_FALSE(not_held.has_value());
  EXPECT_EQ(detail_text(not_held.error()), "The selected package is not held for this BOOTH product.");
}

TEST(MaterialResolution, StatusesAndDownloadNames) {
  // No package is held, so the statuses depend on the product alone. The third argument maps an
  // owned product id to its download names.
  auto r = resolve({}, {}, {{"777", {"Coat_v1.zip"}}});
  ASSERT_TRUE(r.has_value());
  // Without a product id there is nothing to own or download, so the material is plainly missing.
  EXPECT_EQ(r.value()[0].status, RecipeMaterialStatus::MaterialMissing);
  EXPECT_TRUE(r.value()[0].download_names.empty());
  EXPECT_EQ(r.value()[1].status, RecipeMaterialStatus::MaterialNotDownloaded);
  EXPECT_EQ(r.value()[1].download_names, std::vector<std::string>{"Coat_v1.zip"});
  // Owning product 778 doesn't help a coat of product 777: it counts as not owned, and the names
  // of the other product stay out of the result.
  r = resolve({}, {}, {{"778", {"Other.zip"}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value()[1].status, RecipeMaterialStatus::MaterialNotOwned);
  EXPECT_TRUE(r.value()[1].download_names.empty());
  // Download names come with an owned product whatever the status.
  r = resolve({held("c1", "Coat.unitypackage", kCoatHash)}, {}, {{"777", {"Coat_v1.zip"}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value()[1].status, RecipeMaterialStatus::Ready);
  EXPECT_EQ(r.value()[1].download_names.size(), 1u);
}

TEST(MaterialResolution, ChoiceKeysAndCount) {
  // A choice for an id outside the Recipe fails the whole call and is not skipped.
  auto foreign = resolve({}, {{"material-9", "s1"}});
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().code, "kiv.yox_production.material_choices_invalid");
  EXPECT_EQ(detail_text(foreign.error()), "Choose packages only for this Recipe's materials.");

  // 64 choices of Recipe materials are accepted, 65 refused.
  ProductionRecipe big = recipe();
  std::vector<HeldMaterialPackage> packages = {held("s1", "Mika.unitypackage", kAvatarHash),
                                               held("c1", "Coat.unitypackage", kCoatHash)};
  // These two choices and the 62 added below make exactly 64. Each confirms the package that its
  // material resolves to by hash, so none is refused for precedence.
  TextMap choices = {{"material-1", "s1"}, {"material-2", "c1"}};
  for (int i = 0; i < 62; ++i) {
    const std::string id = "x" + std::to_string(i);
    big.materials.push_back({id, "X.unitypackage", std::string(64, 'f'), std::nullopt});
  }
  // One package serves all 62 added materials, since they share its hash; two materials may
  // resolve to the same source.
  packages.push_back(held("xs", "X.unitypackage", std::string(64, 'f')));
  for (int i = 0; i < 62; ++i) choices["x" + std::to_string(i)] = "xs";
  EXPECT_EQ(choices.size(), 64u);
  EXPECT_TRUE(resolve_recipe_material_choices(big, packages, {}, choices).has_value());
  choices["x99"] = "xs";
  const auto over = resolve_recipe_material_choices(big, packages, {}, choices);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(detail_text(over.error()), "Choose packages only for this Recipe's materials.");
}

TEST(MaterialResolution, ReadinessGivesTheSourceMap) {
  auto r = resolve({held("s1", "Mika.unitypackage", kAvatarHash)});
  ASSERT_TRUE(r.has_value());
  // The first material is resolved and the second isn't. One unresolved material is enough to
  // refuse the whole map.
  const auto refused = require_all_recipe_materials_resolved(r.value());
  ASSERT_FALSE(refused.has_value());
  const AppErrorV1& error = refused.error();
  EXPECT_EQ(error.code, "kiv.yox_production.recipe_materials_unresolved");
  EXPECT_EQ(std::get<std::string>(error.params->at("suggestedAction")), "yox.production.recipeMaterialPlan");
  // The list travels as JSON text inside a string parameter, so it has to be parsed before it can
  // be read.
  const Value listed = Value::parse(std::get<std::string>(error.params->at("materials")));
  // Both materials are listed, the resolved one included, so index 1 is the coat as in the
  // resolutions.
  ASSERT_EQ(listed.size(), 2u);
  // No owned products were passed to resolve(), hence this status for the coat of product 777.
  EXPECT_EQ(listed[1]["status"], "material_not_owned");

  r = resolve({held("s1", "Mika.unitypackage", kAvatarHash), held("c1", "Coat.unitypackage", kCoatHash)});
  const auto map = require_all_recipe_materials_resolved(r.value());
  ASSERT_TRUE(map.has_value());
  // Maps each material id of the Recipe to the source id of its package, which is how Recipe
  // entries reach the sources of a line.
  EXPECT_EQ(map.value(), (TextMap{{"material-1", "s1"}, {"material-2", "c1"}}));
  // An empty list gives an empty map and no error, as nothing in it is unresolved.
  EXPECT_TRUE(require_all_recipe_materials_resolved({}).value().empty());
}

// A line holding the Recipe's avatar and coat.
inline ProductionRun line() {
  ProductionRun run = production_run_fixtures::new_line("n3-1");
  // The source ids match those of the packages in ready(). A lighting entry is later looked up in
  // the material paths listed here.
  run.sources = {{"s1", SourceRole::Avatar, "Mika", "Mika", kAvatarHash, {"Assets/Mika/Body.mat"}},
                 {"c1", SourceRole::Outfit, "Coat", "Coat", kCoatHash, {"Assets/Coat/Coat.mat"}}};
  PrefabCandidate avatar;
  avatar.source_id = "s1";
  avatar.path = "Assets/Mika/Mika.prefab";
  avatar.is_avatar = true;
  avatar.prefab_guid = std::string(32, 'e');
  PrefabCandidate coat;
  coat.source_id = "c1";
  coat.path = "Assets/Coat/Coat.prefab";
  // The list is optional. The fit test keeps an object only if its path is found here, so "A"
  // stays while "C" and "D" go.
  coat.object_paths = std::vector<std::string>{"", "A", "B"};
  run.prefabs = {avatar, coat};
  return run;
}

// The default packages carry the Recipe's hashes and file names, so both materials resolve to s1
// and c1 without a difference. value() is called unchecked, so a list passed instead has to be one
// that the resolver accepts; an unresolved material is still a value there, with its status.
inline std::vector<RecipeMaterialResolution> ready(const ProductionRecipe& r,
                                                   const std::vector<HeldMaterialPackage>& packages = {
                                                       {"s1", "Mika.unitypackage", kAvatarHash, {}},
                                                       {"c1", "Coat.unitypackage", kCoatHash, {}}}) {
  return resolve_recipe_material_choices(r, packages, {}, {}).value();
}

TEST(RecipeAssetReferences, UnchangedLineHasNoDifferences) {
  const ProductionRecipe r = recipe();
  const auto result = resolve_recipe_asset_references(r, line(), ready(r));
  ASSERT_TRUE(result.has_value()) << detail_text(result.error());
  EXPECT_TRUE(result.value().differences.empty());
  ASSERT_TRUE(result.value().selection.has_value());
  EXPECT_EQ(result.value().selection->outfits[0].source_id, "c1");
  // The Recipe has no adjustments of its own, so the result has none either.
  EXPECT_FALSE(result.value().adjustments.has_value());
}

TEST(RecipeAssetReferences, MappedMissingAndChangedPrefabs) {
  ProductionRecipe r = recipe();
  ProductionRun run = line();
  run.prefabs[0].path = "Assets/Mika2/Mika.prefab";  // same guid, new path
  run.prefabs[1].path = "Assets/Coat/v2/Coat.prefab";  // same file name
  // The coat package was renamed: a changed material file.
  const auto resolutions = ready(r, {{"s1", "Mika.unitypackage", kAvatarHash, {}},
                                     {"c1", "Coat-renamed.unitypackage", kCoatHash, {"777"}}});
  auto result = resolve_recipe_asset_references(r, run, resolutions);
  ASSERT_TRUE(result.has_value()) << detail_text(result.error());
  const auto& diffs = result.value().differences;
  // The order is fixed: changed material files first, then the avatar's prefab, then the outfit's.
  // The checks by index below depend on it.
  ASSERT_EQ(diffs.size(), 3u);
  // The hash is still the Recipe's, so the package resolves as the exact original. The new file
  // name alone is reported as a change.
  EXPECT_EQ(diffs[0].kind, RecipeDifferenceKind::MaterialFileChanged);
  EXPECT_EQ(diffs[0].after, "Coat-renamed.unitypackage");
  EXPECT_EQ(diffs[1].kind, RecipeDifferenceKind::PrefabMapped);
  EXPECT_EQ(diffs[1].rule, "guid");
  EXPECT_EQ(diffs[1].after, "Assets/Mika2/Mika.prefab");
  // The coat has no guid in the Recipe. Its old path is gone, but one prefab of the coat's source
  // is still called Coat.prefab, so it is taken.
  EXPECT_EQ(diffs[2].rule, "name");
  ASSERT_TRUE(result.value().selection.has_value());
  // The selection carries the paths found in the line and not those written in the Recipe.
  EXPECT_EQ(result.value().selection->avatar_prefab, "Assets/Mika2/Mika.prefab");
  EXPECT_EQ(result.value().selection->outfits[0].prefab_path, "Assets/Coat/v2/Coat.prefab");

  // Two prefabs with the Recipe's file name elsewhere match nothing.
  PrefabCandidate twin = run.prefabs[1];
  twin.path = "Assets/Other/Coat.prefab";
  run.prefabs.push_back(twin);
  // Now Assets/Coat/v2/Coat.prefab and Assets/Other/Coat.prefab both fit the name, and neither is
  // at the Recipe's path. The name rule needs a single match, so no guess is made.
  result = resolve_recipe_asset_references(r, run, ready(r));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value().differences.back().kind, RecipeDifferenceKind::PrefabMissing);
  EXPECT_EQ(result.value().differences.back().before, "Assets/Coat/Coat.prefab");
  // One missing prefab withholds the whole selection, although the avatar was still found by its
  // guid.
  EXPECT_FALSE(result.value().selection.has_value());
}

TEST(RecipeAssetReferences, FitAndLightingPruning) {
  ProductionRecipe r = recipe();
  RecipeAdjustments a;
  FitObject o;
  // The fit belongs to the coat, whose prefab in line() lists "", "A" and "B".
  a.fits = {{"material-2", {}}};
  for (const char* path : {"A", "C", "D"}) {
    o.path = path;
    a.fits[0].objects.push_back(o);
  }
  // Of these four, the first and third name a file in their own material's package. The second is
  // in no package, and the fourth names the avatar's file under the coat's id.
  a.lighting = {{"material-1", "Assets/Mika/Body.mat", "0", "1"},
                {"material-1", "Assets/Mika/Gone.mat", "0", "1"},
                {"material-2", "Assets/Coat/Coat.mat", "0", "1"},
                {"material-2", "Assets/Mika/Body.mat", "0", "1"}};
  r.adjustments = a;
  const auto result = resolve_recipe_asset_references(r, line(), ready(r));
  ASSERT_TRUE(result.has_value()) << detail_text(result.error());
  const auto& diffs = result.value().differences;
  // Missing fit objects are gathered into one difference for the fit, while lighting entries get
  // one each: 1 + 2 = 3.
  ASSERT_EQ(diffs.size(), 3u);
  EXPECT_EQ(diffs[0].kind, RecipeDifferenceKind::FitObjectsMissing);
  EXPECT_EQ(diffs[0].paths, (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(diffs[0].count, 2u);
  EXPECT_EQ(diffs[1].kind, RecipeDifferenceKind::LightingMaterialMissing);
  EXPECT_EQ(diffs[1].before, "Assets/Mika/Gone.mat");
  EXPECT_EQ(diffs[1].paths, std::vector<std::string>{"Assets/Mika/Gone.mat"});
  EXPECT_EQ(diffs[2].before, "Assets/Mika/Body.mat");  // not in the coat's package
  const RecipeAdjustments& kept = *result.value().adjustments;
  // The adjustments returned are the pruned ones: of "A", "C" and "D" only "A" is left, and two of
  // the four lighting entries.
  ASSERT_EQ(kept.fits[0].objects.size(), 1u);
  EXPECT_EQ(kept.fits[0].objects[0].path, "A");
  EXPECT_EQ(kept.lighting.size(), 2u);

  // With observed material paths, only those count.
  ProductionRun observed = line();
  // Observed paths replace the sources' lists. Body.mat is in the avatar's package but not
  // observed, so its entry goes too, and only the coat's entry is left.
  observed.result = Value::parse(R"({"facts":{"materialPaths":["Assets/Coat/Coat.mat"]}})");
  const auto with_paths = resolve_recipe_asset_references(r, observed, ready(r));
  ASSERT_TRUE(with_paths.has_value());
  EXPECT_EQ(with_paths.value().adjustments->lighting.size(), 1u);
  EXPECT_EQ(with_paths.value().adjustments->lighting[0].material, "Assets/Coat/Coat.mat");

  // A changed material loses its fit objects when its prefab lists none.
  ProductionRun unlisted = line();
  // Resetting the list makes it absent, which is not the same as an empty list. The coat's package
  // is also renamed in the call below, so its material counts as changed.
  unlisted.prefabs[1].object_paths.reset();
  const auto changed = resolve_recipe_asset_references(
      r, unlisted, ready(r, {{"s1", "Mika.unitypackage", kAvatarHash, {}}, {"c1", "Coat2.unitypackage", kCoatHash, {"777"}}}));
  ASSERT_TRUE(changed.has_value());
  EXPECT_TRUE(changed.value().adjustments->fits[0].objects.empty());
  // The fit entry itself stays, with no objects in it.
  EXPECT_EQ(changed.value().adjustments->fits.size(), 1u);
}

TEST(RecipeAssetReferences, LightingWithoutMaterialIdInOlderRecipes) {
  ProductionRecipe r = recipe();
  r.format_version = "0.4";
  // The loop takes a reference because the ids are rewritten in place. Here the id is built from
  // the hash and the product is dropped, so the materials can resolve by hash only.
  for (RecipeMaterial& m : r.materials) {
    m.id = "m-" + m.sha256;
    m.booth_product_id.reset();
  }
  // The avatar and the outfit refer to materials by id, so both have to follow the new ids or they
  // would point at nothing. Without a guid the avatar is matched by its path.
  r.avatar = {r.materials[0].id, r.avatar.prefab_path, std::nullopt};
  r.outfits[0].material_id = r.materials[1].id;
  RecipeAdjustments a;
  // With no material id, an entry isn't tied to one package. Coat.mat is found among the line's
  // files and stays; None.mat is in neither source and is dropped.
  a.lighting = {{std::nullopt, "Assets/Coat/Coat.mat", "0", "1"}, {std::nullopt, "Assets/None.mat", "0", "1"}};
  r.adjustments = a;
  const auto result = resolve_recipe_asset_references(r, line(), ready(r));
  ASSERT_TRUE(result.has_value()) << detail_text(result.error());
  ASSERT_EQ(result.value().differences.size(), 1u);
  // The difference has an empty material id, as the entry named none.
  EXPECT_EQ(result.value().differences[0].material_id, "");
  EXPECT_EQ(result.value().differences[0].before, "Assets/None.mat");
  EXPECT_EQ(result.value().adjustments->lighting.size(), 1u);
}

TEST(RecipeAssetReferences, UncoveredMaterialIsUnresolved) {
  const ProductionRecipe r = recipe();
  std::vector<RecipeMaterialResolution> partial = ready(r);
  // Drops the coat's resolution while the Recipe still lists the coat. A material without a
  // resolution is an error with the same code as an unresolved one, not a difference in the
  // result.
  partial.pop_back();
  const auto result = resolve_recipe_asset_references(r, line(), partial);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "kiv.yox_production.recipe_materials_unresolved");
}

}  // namespace material_resolution_test
