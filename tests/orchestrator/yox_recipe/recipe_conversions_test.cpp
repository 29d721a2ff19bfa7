// Conversions between a line's observed avatar and a Recipe's parts.
#include "orchestrator/yox_recipe/recipe_conversions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recipe_fixtures.hpp"

namespace recipe_conversions_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using recipe_fixtures::detail_text;

// Checks outfit conversion in both directions, then digest matching, source roles, display names
// and fits, on records built by the three small helpers here. An observed outfit reaches a recipe
// through two maps, source id to input id and input id to material id; a recipe outfit goes back
// through one map, material id to source id. The helpers take only what the tests vary, so a call
// shows just the values that matter to its check.
OutfitSelection outfit(std::string source, std::string path, std::string toggle = "Coat") {
  return OutfitSelection{std::move(source), std::move(path), BindingMode::MergeArmature, "", std::move(toggle),
                         true, true, "tops"};
}

PrefabCandidate prefab(std::string source, std::string path, std::string name,
                       std::optional<std::string> guid = std::nullopt) {
  PrefabCandidate p;
  p.source_id = std::move(source);
  p.path = std::move(path);
  p.name = std::move(name);
  p.prefab_guid = std::move(guid);
  return p;
}

PreparedSource source(std::string id, std::string item, std::string sha256) {
  PreparedSource s;
  s.source_id = std::move(id);
  // Built from s.source_id because id has already been moved from; "plain" gives
  // "Folder/plain.unitypackage".
  s.name = "Folder/" + s.source_id + ".unitypackage";
  s.item_name = std::move(item);
  s.sha256 = std::move(sha256);
  return s;
}

TEST(RecipeConversions, OutfitsBothWays) {
  RecipeOutfit blank{"m2", "Assets/Coat/Coat.prefab", "guid", BindingMode::AttachToBone, "Head", "   ", false,
                     false, "g"};
  RecipeOutfit named = blank;
  // A toggle name of spaces only becomes empty, but a name with any text keeps its outer spaces: "
  // " turns into "", while " Coat " stays as it is.
  named.toggle_name = " Coat ";
  auto selections = recipe_outfits_to_selections({blank, named}, TextMap{{"m2", "s2"}});
  ASSERT_EQ(selections.size(), 2u);
  // The material id "m2" is replaced by "s2" and the prefab guid has no place in a selection;
  // mode, bone, both flags and group carry over unchanged.
  EXPECT_EQ(selections[0], (OutfitSelection{"s2", "Assets/Coat/Coat.prefab", BindingMode::AttachToBone, "Head", "",
                                            false, false, "g"}));
  EXPECT_EQ(selections[1].toggle_name, " Coat ");
  EXPECT_TRUE(recipe_outfits_to_selections({}, {}).empty());

  // Both candidates share one path and the wrong source comes first, so a lookup by path alone
  // would return "g-other".
  const std::vector<PrefabCandidate> prefabs = {prefab("other", "Assets/Coat/Coat.prefab", "Coat", "g-other"),
                                                prefab("s2", "Assets/Coat/Coat.prefab", "Coat", "g-right")};
  auto observed = observed_outfits_to_recipe_outfits(
      {outfit("s2", "Assets/Coat/Coat.prefab"), outfit("s2", "Assets/Coat/Hat.prefab")}, TextMap{{"s2", "input-2"}},
      TextMap{{"input-2", "m2"}}, prefabs);
  ASSERT_TRUE(observed);
  EXPECT_EQ((*observed)[0].prefab_guid, "g-right");
  EXPECT_EQ((*observed)[0].material_id, "m2");
  EXPECT_FALSE((*observed)[1].prefab_guid);  // no candidate with that path
  // With both maps empty, "s9" leads to no input. The whole call then returns an error instead of
  // a list that lacks the outfit.
  auto unretained = observed_outfits_to_recipe_outfits({outfit("s9", "Assets/X.prefab")}, {}, {}, prefabs);
  ASSERT_FALSE(unretained);
  EXPECT_EQ(unretained.error().code, "kiv.yox_production.recipe_invalid");
  EXPECT_EQ(detail_text(unretained.error()), "An observed outfit has no retained input.");
}

TEST(RecipeConversions, SourcesRolesNamesAndFits) {
  const std::string hex = std::string(64, 'a');
  // The first three digests are equal once any number of leading "sha256:" marks is ignored; the
  // fourth differs in its hex digits.
  const std::vector<PreparedSource> sources = {source("plain", "Mika", hex), source("prefixed", "Coat", "sha256:" + hex),
                                               source("twice", "Hat", "sha256:sha256:" + hex),
                                               source("other", "Shoes", std::string(64, 'b'))};
  auto ids = collect_material_source_ids({{"m1", "Mika.unitypackage", hex, std::nullopt}}, sources);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].second, (std::vector<std::string>{"plain", "prefixed", "twice"}));
  // Matching ignores the prefix, but the revision source keeps the digest text as it was given.
  EXPECT_EQ(collect_revision_sources(sources)[1].sha256, "sha256:" + hex);

  // "plain" holds both the avatar and an outfit: it is the avatar's.
  const AssemblySelection selection{"Assets/Mika.prefab", {outfit("plain", "Assets/Hair.prefab"),
                                                           outfit("prefixed", "Assets/Coat.prefab")}};
  const std::vector<PrefabCandidate> prefabs = {prefab("plain", "Assets/Mika.prefab", "Mika"),
                                                prefab("prefixed", "Assets/Coat.prefab", "Coat Root")};
  // The selection names its avatar by path only, so the candidate list is what ties
  // "Assets/Mika.prefab" to "plain". A source that provides neither avatar nor outfit is
  // import_only.
  auto roles = source_roles_to_json_values(sources, selection, prefabs);
  ASSERT_EQ(roles.size(), 4u);
  EXPECT_EQ(kiv::json::write_compact(roles[0]), R"({"sourceId":"plain","name":"Mika","role":"avatar"})");
  EXPECT_EQ(roles[1]["role"], "outfit");
  EXPECT_EQ(roles[3]["role"], "import_only");

  // A candidate's name wins and is found by path, even though its source is not "x". Otherwise the
  // last path segment is used without ".prefab"; another extension stays, as in "Odd.asset".
  auto names = outfit_display_names({outfit("x", "Assets/Coat.prefab"), outfit("x", "Assets/Deep/Hat.prefab"),
                                     outfit("x", "Bare.prefab"), outfit("x", "Assets/Odd.asset")},
                                    prefabs);
  EXPECT_EQ(names, (std::vector<std::string>{"Coat Root", "Hat", "Bare", "Odd.asset"}));

  AppliedFit fit{"s1", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(applied_fits_to_fit_refs({fit}), (std::vector<FitRef>{{"s1", std::nullopt, std::nullopt}}));
}

}  // namespace recipe_conversions_test
