// Recipe target resolution: the gates in their order, the owned avatars,
// the cases of the Recipe selection and blocker, and the outfit conflicts.
#include "orchestrator/yox_recipe_apply/target_resolution.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recipe_apply_fixtures.hpp"

namespace target_resolution_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using recipe_apply_fixtures::all_resolved;
using recipe_apply_fixtures::coat;
using recipe_apply_fixtures::hat;
using recipe_apply_fixtures::inspected_line;
using recipe_apply_fixtures::ScriptedRecipeServices;
using saved_recipe_fixtures::saved_recipe;

// Expected both when a material is unresolved and when a resolved digest does not match its
// prepared source.
constexpr std::string_view kImportFirst =
    "Import the resolved packages and inspect them in Unity before applying this Recipe.";

// Use it just for errors that carry a text under "detail": at() throws on a missing key and
// std::get on another type.
std::string detail(const AppErrorV1& error) { return std::get<std::string>(error.params->at("detail")); }

// The name is a Value and not a string, so a test can put a number where text belongs.
Value avatar_entry(std::string id, Value name, const AssemblySelection& selection) {
  return {{"globalObjectId", std::move(id)}, {"name", std::move(name)},
          {"observedSelection", kiv::json::to_value(selection)}};
}

// The defaults resolve to a plan that can apply, so a test breaks one thing and knows what caused
// the outcome. An empty avatar means the inspected one.
struct Resolution {
  ScriptedRecipeServices recipes;
  ProductionRun line = inspected_line(ProductionRun{});
  ProductionRecipe recipe = saved_recipe("r1");
  std::optional<std::string> avatar;
  std::vector<RecipeMaterialResolution> materials = all_resolved();

  Resolution() { recipes.assets.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {coat()}}; }
  // Reads the members afresh, so a test can change the script and run the same object again.
  kiv::Result<RecipeApplyPlan, AppErrorV1> run() {
    return resolve_recipe_apply_target(recipes, line, recipe, avatar, materials, TextMap{{"material-2", "s-coat"}});
  }
};

TEST(RecipeTargetResolution, GatesInOrder) {
  // An empty detail means that the text is not compared, just the code.
  struct Case {
    std::string name;
    std::function<void(Resolution&)> change;
    std::string code;
    std::string detail;
  };
  // Some of the changes below capture this by reference, so it has to outlive the table and stay
  // in this scope.
  const AssemblySelection observed{"Assets/Mika/Mika.prefab", {coat()}};
  // Each change leaves the other inputs at their accepted defaults. When packages are missing, the
  // first by name is reported: with an empty map that is com.vrchat.avatars, ahead of
  // osmire.dev.modular-avatar.
  const std::vector<Case> cases = {
      {"invalid Recipe", [](Resolution& r) { r.recipe.title = ""; }, "recipe_invalid", ""},
      {"editor", [](Resolution& r) { r.line.editor.version = "2022.3.21f1"; }, "recipe_editor_mismatch",
       "The Recipe requires a different Unity Editor. Prepare an independent project with that Editor."},
      {"no package map", [](Resolution& r) { r.line.result.erase("packageVersions"); }, "recipe_scene_unverified",
       "Reinspect the installed package versions."},
      {"package map with a number", [](Resolution& r) { r.line.result["packageVersions"]["x.y"] = 1; },
       "recipe_scene_unverified", "Reinspect the installed package versions."},
      {"first missing package in name order",
       [](Resolution& r) { r.line.result["packageVersions"] = Value::object(); }, "recipe_dependency_conflict",
       "com.vrchat.avatars requires 3.7.0; this project has no observed version. Resolve this dependency before "
       "applying the Recipe."},
      {"other version",
       [](Resolution& r) { r.line.result["packageVersions"]["osmire.dev.modular-avatar"] = "1.9.0"; },
       "recipe_dependency_conflict",
       "osmire.dev.modular-avatar requires 1.10.0; this project has 1.9.0. Resolve this dependency before applying "
       "the Recipe."},
      {"65 avatars",
       [&](Resolution& r) {
         // The numeric ids would be refused one by one as unusable, so getting the "Too many" text
         // shows that the count is checked before the entries are read. 64 entries are still
         // accepted, as OwnedAvatars shows.
         Value avatars = Value::array();
         for (int i = 0; i < 65; ++i) avatars.push_back(Value{{"globalObjectId", 5}});
         r.line.result["facts"]["avatars"] = avatars;
       },
       "recipe_scene_unverified", "Too many owned Avatars to select safely."},
      {"unusable identity",
       [&](Resolution& r) {
         // An id of 257 characters is treated like no id at all, although it is valid text.
         r.line.result["facts"]["avatars"] = Value::array({avatar_entry(std::string(257, 'g'), "A", observed)});
       },
       "recipe_scene_unverified", "An owned Avatar has no usable identity."},
      {"repeated identity",
       [&](Resolution& r) {
         // The names differ on purpose: the id alone decides whether two observations are the same
         // avatar.
         r.line.result["facts"]["avatars"] =
             Value::array({avatar_entry("g-1", "A", observed), avatar_entry("g-1", "B", observed)});
       },
       "recipe_scene_unverified", "Multiple Avatar observations have the same identity."},
      {"nothing identified", [](Resolution& r) { r.line.result["facts"]["avatarGlobalObjectId"] = ""; },
       "recipe_scene_unverified", "The actual Avatar object has not been identified."},
      {"requested avatar not owned", [](Resolution& r) { r.avatar = "g-2"; }, "recipe_target_missing",
       "The selected Avatar is not an observed owned object. Reinspect before selecting it."},
      {"observed selection unreadable", [](Resolution& r) { r.line.result["facts"]["observedSelection"] = 3; },
       "recipe_scene_unverified",
       "Current object identities and relationships are not verified. Reinspect and resolve the named scene "
       "diagnostics first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set-up for each case, because the changes edit the line and the Recipe in place.
    Resolution r;
    c.change(r);
    auto plan = r.run();
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().code, "kiv.yox_production." + c.code);
    // The "invalid Recipe" case leaves its detail open.
    if (!c.detail.empty()) {
      EXPECT_EQ(detail(plan.error()), c.detail);
    }
  }
}

// Uses 64 avatars, the largest number accepted: 62 filler entries, then "g-2" at index 62 and
// "g-3" at index 63.
TEST(RecipeTargetResolution, OwnedAvatars) {
  const AssemblySelection observed{"Assets/Mika/Mika.prefab", {coat()}};
  const AssemblySelection other{"Assets/Mika/Mika.prefab", {hat()}};
  Resolution r;
  Value avatars = Value::array();
  for (int i = 0; i < 62; ++i) avatars.push_back(avatar_entry("g-x" + std::to_string(i), "X", observed));
  // The name is a number, so the target falls back to "Avatar". Its selection is the hat, unlike
  // the other entries, which shows whose observation the plan takes.
  avatars.push_back(avatar_entry("g-2", 7, other));
  // An unreadable observation does not fail the whole list. The avatar is still offered as a
  // target with its flag false, and that is harmless here because another one is requested.
  avatars.push_back(Value{{"globalObjectId", "g-3"}, {"name", "Broken"}, {"observedSelection", "no"}});
  r.line.result["facts"]["avatars"] = avatars;
  r.avatar = "g-2";
  auto plan = r.run();
  ASSERT_TRUE(plan) << detail(plan.error());
  ASSERT_EQ(plan->targets.size(), 64u);
  EXPECT_EQ(plan->targets[62], (RecipeAvatarTarget{"g-2", "Avatar", true}));
  EXPECT_EQ(plan->targets[63], (RecipeAvatarTarget{"g-3", "Broken", false}));
  EXPECT_EQ(plan->avatar_name, "Avatar");
  EXPECT_EQ(plan->current_selection, other);  // from the requested avatar's own observation

  // Without "avatars" the inspected avatar is the one target.
  Resolution single;
  // With no name in the facts the single target gets the same "Avatar" fallback as an entry in the
  // list.
  single.line.result["facts"].erase("avatarName");
  plan = single.run();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->targets, (std::vector<RecipeAvatarTarget>{{"g-1", "Avatar", true}}));
  EXPECT_EQ(plan->avatar_name, "Avatar");
  EXPECT_EQ(plan->avatar_global_object_id, "g-1");
}

TEST(RecipeTargetResolution, SelectionBlockerAndCanApply) {
  // Everything resolves and the Recipe's outfits equal the avatar's.
  Resolution r;
  // The hat is in the Recipe but not on the avatar. An added outfit is neither a conflict nor a
  // blocker, and it does not count as retained.
  r.recipes.assets.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {coat(), hat()}};
  r.line.result["facts"]["observedSelection"] =
      kiv::json::to_value(AssemblySelection{"Assets/Mika/Mika.prefab", {coat()}});
  auto plan = r.run();
  ASSERT_TRUE(plan) << detail(plan.error());
  EXPECT_TRUE(plan->can_apply);
  EXPECT_FALSE(plan->overlay_blocker);
  EXPECT_TRUE(plan->conflicts.empty());
  // Retained outfits are worn ones that the Recipe does not mention; the coat is in both, so there
  // are none.
  EXPECT_EQ(plan->retained_outfits, 0u);
  EXPECT_EQ(plan->run_id, r.line.run_id);
  EXPECT_EQ(plan->material_choices, (TextMap{{"material-2", "s-coat"}}));
  // Target resolution leaves the digest and the fits empty; a plan that comes from
  // review_recipe_application has both.
  EXPECT_TRUE(plan->plan_digest.empty());
  EXPECT_TRUE(plan->fits.empty());

  // One unresolved material: no asset resolution at all.
  Resolution unresolved;
  // Drops the coat's package. The difference scripted next must not show up in the plan, because
  // the assets are never asked for.
  unresolved.materials[1].resolved.reset();
  unresolved.recipes.assets.differences = {RecipeDifference{}};
  plan = unresolved.run();
  ASSERT_TRUE(plan);
  EXPECT_EQ(unresolved.recipes.asset_calls, 0);
  EXPECT_FALSE(plan->can_apply);
  EXPECT_TRUE(plan->recipe_differences.empty());
  // The avatar prefab is still filled in, but without outfits. The worn coat is therefore missing
  // from the Recipe selection, which makes it the one retained outfit.
  EXPECT_EQ(plan->recipe_selection, (AssemblySelection{"Assets/Mika/Mika.prefab", {}}));
  EXPECT_EQ(plan->overlay_blocker, kImportFirst);
  EXPECT_EQ(plan->retained_outfits, 1u);

  // A resolved digest that is not the prepared source's: the source is left
  // out, so the plan cannot apply.
  Resolution digest;
  // The hat's prepared source has a digest of 'c' characters. Unlike an unresolved material, this
  // mismatch does not stop asset resolution, so the differences and the selection reach the plan.
  digest.materials[2].resolved->sha256 = std::string(64, 'e');
  digest.recipes.assets.differences = {RecipeDifference{}};
  plan = digest.run();
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->can_apply);
  EXPECT_EQ(plan->overlay_blocker, kImportFirst);
  EXPECT_EQ(plan->recipe_differences.size(), 1u);
  EXPECT_EQ(plan->recipe_selection, *digest.recipes.assets.selection);

  // No mapped selection: the prefab is missing.
  Resolution unmapped;
  // All materials resolve here, so the blocker names the missing prefab and does not ask for an
  // import.
  unmapped.recipes.assets.selection.reset();
  plan = unmapped.run();
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->can_apply);
  EXPECT_EQ(plan->overlay_blocker, "A declared Recipe prefab is missing from the inspected packages.");

  // Another avatar prefab: applies only to a new avatar.
  Resolution other_avatar;
  // The second prefab is added to the line first, so the Recipe names an avatar prefab that the
  // inspection knows.
  other_avatar.line.prefabs.push_back(recipe_apply_fixtures::candidate("s-avatar", "Assets/Mika/Mika2.prefab", true));
  other_avatar.recipes.assets.selection->avatar_prefab = "Assets/Mika/Mika2.prefab";
  plan = other_avatar.run();
  ASSERT_TRUE(plan);
  // can_apply and the blocker are separate answers: true with a blocker leaves the new avatar as
  // the remaining choice.
  EXPECT_TRUE(plan->can_apply);
  EXPECT_EQ(plan->overlay_blocker,
            "The Recipe uses a different Avatar prefab. Choose a new Avatar; field priority cannot identify an "
            "equivalent target.");

  // A mapped selection that does not validate fails the resolution.
  Resolution invalid;
  // The path belongs to no inspected prefab. This is an error and not a blocker, so there is no
  // plan to show at all.
  invalid.recipes.assets.selection->outfits[0].prefab_path = "Assets/Nope.prefab";
  EXPECT_EQ(invalid.run().error().code, "kiv.yox_production.outfit_invalid");
}

TEST(RecipeTargetResolution, OutfitConflicts) {
  Resolution r;
  // Known from the start but used by the last step alone, where the coat's source points to this
  // other prefab.
  r.line.prefabs.push_back(recipe_apply_fixtures::candidate("s-coat", "Assets/Coat/Coat2.prefab", false));
  // Four fields differ from the worn coat: toggle, active, saved and group. The blank toggle is
  // skipped, which leaves three conflicts.
  OutfitSelection incoming = coat("  ");
  incoming.active = false;
  incoming.saved = false;
  incoming.group = "";
  r.recipes.assets.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {incoming}};
  auto plan = r.run();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->conflicts.size(), 3u);  // a blank Recipe toggle is no conflict
  // Conflicts come in a fixed order, and each holds the avatar's value before the Recipe's.
  EXPECT_EQ(plan->conflicts[0], (RecipeApplyConflict{"s-coat", "Packages/s-coat.unitypackage", "active", true, false}));
  EXPECT_EQ(plan->conflicts[1], (RecipeApplyConflict{"s-coat", "Packages/s-coat.unitypackage", "saved", true, false}));
  EXPECT_EQ(plan->conflicts[2].field, "group");
  EXPECT_EQ(plan->conflicts[2].current, "tops");
  // An empty group is a real value and does conflict with "tops", unlike a blank toggle name.
  EXPECT_EQ(plan->conflicts[2].incoming, "");

  // Equal to the worn coat except for the toggle, so a name that is not blank is reported, and
  // nothing else.
  incoming = coat("Jacket");
  r.recipes.assets.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {incoming}};
  plan = r.run();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->conflicts.size(), 1u);
  EXPECT_EQ(plan->conflicts[0], (RecipeApplyConflict{"s-coat", "Packages/s-coat.unitypackage", "toggleName",
                                                     "Coat", "Jacket"}));

  // The same source with another prefab blocks the overlay, without field
  // conflicts, while the plan can still apply (to a new avatar).
  incoming = coat("Jacket");
  incoming.prefab_path = "Assets/Coat/Coat2.prefab";
  r.recipes.assets.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {incoming}};
  plan = r.run();
  ASSERT_TRUE(plan);
  // The toggle differs here as well, yet it is not listed: fields are compared just when both
  // sides use the same prefab.
  EXPECT_TRUE(plan->conflicts.empty());
  EXPECT_TRUE(plan->can_apply);
  EXPECT_EQ(plan->overlay_blocker,
            "One material points to a different prefab. Resolve the object target or use a new Avatar; value "
            "priority cannot substitute an object.");
}

}  // namespace target_resolution_test
