// Material resolutions, differences and the plans built from them: the
// readers the line document uses, the choice collection and the writers of
// the apply records.
#include "orchestrator/yox_recipe/recipe_plans.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "orchestrator/yox_production/record_round_trip.hpp"
#include "recipe_fixtures.hpp"

namespace recipe_plans_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// Checks how material resolutions, differences and apply plans pass between JSON and records. The
// reader tests start from one well-formed JSON value, change one aspect per case, and compare
// either the record or the exact refusal text. The choice test reduces a list of resolutions to a
// map from material id to source id. The writer test pins key order and the form of empty values,
// and the round-trip test sends filled and sparse records through the shared helper.
const Value kResolution = Value::parse(R"({"materialId":"m1","packageName":"Mika.unitypackage",
  "status":"material_not_owned","candidates":[],"downloadNames":["Mika.zip"]})");
// Leaves out after and rule, the two keys a difference may lack; before is required, as the case
// without it shows.
const Value kDifference = Value::parse(R"({"kind":"prefab_mapped","materialId":"m1",
  "before":"Assets/A.prefab","paths":["Assets/A.prefab"],"count":1})");

// A field may be given as an object key or by its position in a seven-value array. The optional
// boothProductId and resolved may be absent or null in the object, but the array still needs a
// null in their places, so six values are refused. With materialId and status both missing, the
// message names materialId, the earlier field.
TEST(RecipePlansReader, MaterialResolution) {
  // The repeated resolved case has null both times: a key counts as seen even when its value is
  // null, so the second one is still a duplicate. The repeated key is added as text because a
  // parsed JSON object keeps one value per key.
  const std::vector<Case<RecipeMaterialResolution>> cases = {
      {"five keys", kResolution.dump(), "",
       [](const auto& r) {
         EXPECT_FALSE(r.booth_product_id);
         EXPECT_FALSE(r.resolved);
         EXPECT_EQ(r.status, RecipeMaterialStatus::MaterialNotOwned);
       }},
      {"optionals null", set(set(kResolution, "/boothProductId", nullptr), "/resolved", nullptr).dump(), "",
       [](const auto& r) { EXPECT_EQ(r, kiv::json::from_value<RecipeMaterialResolution>(kResolution).value()); }},
      {"without downloadNames", erase(kResolution, "/downloadNames").dump(), "missing field `downloadNames`"},
      {"without materialId and status", erase(erase(kResolution, "/materialId"), "/status").dump(),
       "missing field `materialId`"},
      {"candidates null", set(kResolution, "/candidates", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"status Ready", set(kResolution, "/status", "Ready").dump(),
       "unknown variant `Ready`, expected one of `ready`, `material_choice_required`, `material_not_downloaded`, "
       "`material_not_owned`, `material_missing`"},
      {"status as one-entry object", set(kResolution, "/status", Value::parse(R"({"ready":null})")).dump(), "",
       [](const auto& r) { EXPECT_EQ(r.status, RecipeMaterialStatus::Ready); }},
      {"status object with a number", set(kResolution, "/status", Value::parse(R"({"ready":1})")).dump(),
       "invalid type: integer `1`, expected unit"},
      {"status object with two entries", set(kResolution, "/status", Value::parse(R"({"ready":null,"x":null})")).dump(),
       "invalid value: map, expected map with a single key"},
      {"key note", set(kResolution, "/note", "x").dump(),
       "unknown field `note`, expected one of `materialId`, `packageName`, `boothProductId`, `status`, `resolved`, "
       "`candidates`, `downloadNames`"},
      {"repeated resolved, first null", repeat_in(set(kResolution, "/resolved", nullptr), "", R"("resolved":null)"),
       "duplicate field `resolved`"},
      {"seven values with nulls", R"(["m1","p",null,"ready",null,[],[]])", ""},
      {"seven values with a package", R"(["m1","p","12","ready",["s1","p","h"],[["s1","p","h"]],[]])", "",
       [](const auto& r) { EXPECT_EQ(r.resolved, (MaterialPackage{"s1", "p", "h"})); }},
      {"six values", R"(["m1","p",null,"ready",null,[]])",
       "invalid length 6, expected struct RecipeMaterialResolution with 7 elements"},
  };
  reader_cases::run<RecipeMaterialResolution>(deserialize_recipe_material_resolution, cases);

  // The reader checks shape and not content, so three empty texts are accepted. Too few and too
  // many array elements give different messages: two values report the struct's expected size,
  // four report an array with elements left over.
  const std::vector<Case<MaterialPackage>> cases1 = {{"three strings", R"(["s1","p","h"])", ""},
       {"empty texts", R"({"sourceId":"","packageName":"","sha256":""})", ""},
       {"two strings", R"(["s1","p"])", "invalid length 2, expected struct MaterialPackage with 3 elements"},
       {"four strings", R"(["s1","p","h","x"])", "invalid length 4, expected fewer elements in array"}};
  reader_cases::run<MaterialPackage>(deserialize_material_package, cases1);
}

// The count must be an unsigned 64-bit integer: 0 passes, while -1, the text "1" and even 2.0 are
// refused. The value 18446744073709551616 is one above the largest such integer, and it is put in
// as raw digits in place of a marker so that no JSON number type alters it first. The word
// material_missing is a status of a resolution, not a kind of difference, so it is refused here.
TEST(RecipePlansReader, Difference) {
  const std::vector<Case<RecipeDifference>> cases = {
      {"without after and rule", kDifference.dump(), "",
       [](const auto& d) {
         EXPECT_FALSE(d.after);
         EXPECT_FALSE(d.rule);
         EXPECT_EQ(d.count, 1U);
       }},
      {"kind material_missing", set(kDifference, "/kind", "material_missing").dump(),
       "unknown variant `material_missing`, expected one of `material_file_changed`, `prefab_mapped`, "
       "`prefab_missing`, `fit_objects_missing`, `lighting_material_missing`"},
      {"count -1", set(kDifference, "/count", -1).dump(), "invalid value: integer `-1`, expected u64"},
      {"count 2.0", set(kDifference, "/count", 2.0).dump(), "invalid type: floating point `2.0`, expected u64"},
      {"count 0", set(kDifference, "/count", 0).dump(), ""},
      {"count as text", set(kDifference, "/count", "1").dump(), "invalid type: string \"1\", expected u64"},
      {"count 2^64", reader_cases::with_raw(set(kDifference, "/count", std::string(reader_cases::kRawMarker)),
                                            "18446744073709551616"),
       "*"},
      {"without before", erase(kDifference, "/before").dump(), "missing field `before`"},
      {"key note", set(kDifference, "/note", "x").dump(), "*"},
      {"repeated after, first null", repeat_in(set(kDifference, "/after", nullptr), "", R"("after":"x")"),
       "duplicate field `after`"},
      {"seven values", R"(["fit_objects_missing","m2","Coat",null,null,["Coat/Hood"],1])", ""},
  };
  reader_cases::run<RecipeDifference>(deserialize_recipe_difference, cases);
}

TEST(RecipePlans, MaterialChoicesKeepTheLaterOfARepeatedId) {
  using recipe_fixtures::resolution;
  // B comes twice and C has no source. Going through the list, B first maps to s-b1, A to s-a, C
  // adds nothing, and the last B replaces s-b1 with s-b2.
  const std::vector<RecipeMaterialResolution> materials = {resolution("B", "s-b1"), resolution("A", "s-a"),
                                                           resolution("C", std::nullopt), resolution("B", "s-b2")};
  const TextMap choices = map_resolved_material_sources(materials);
  EXPECT_EQ(choices, (TextMap{{"A", "s-a"}, {"B", "s-b2"}}));
  EXPECT_TRUE(map_resolved_material_sources({}).empty());
}

// Sets the plain texts, two equal selections and the apply flag, and leaves the lists, maps and
// blocker at their defaults. The writer test relies on those defaults to see how empty parts are
// written, so filling one here would break its checks.
RecipeApplyPlan quiet_plan() {
  RecipeApplyPlan plan;
  plan.run_id = "n3-1";
  plan.recipe_id = "recipe-1";
  plan.title = "Mika";
  plan.avatar_name = "Mika";
  plan.avatar_global_object_id = "GlobalObjectId_V1-2-abc-1-0";
  plan.recipe_selection = {"Assets/Mika/Mika.prefab", {}};
  plan.current_selection = {"Assets/Mika/Mika.prefab", {}};
  plan.can_apply = true;
  return plan;
}

TEST(RecipePlansWriter, ApplyRecords) {
  const Value value = kiv::json::to_value(quiet_plan());
  std::vector<std::string> keys;
  // Collects the keys in the order the object yields them, so a moved key fails the comparison
  // just as a missing or additional one does.
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"runId", "recipeId", "title", "avatarName", "avatarGlobalObjectId",
                                            "planDigest", "conflicts", "retainedOutfits", "overlayBlocker",
                                            "recipeSelection", "currentSelection", "targets", "fits", "materials",
                                            "materialChoices", "recipeDifferences", "canApply"}));
  // Empty lists are written as [] and empty maps as {}, while an absent blocker stays as a key
  // with null; no key is dropped for being empty.
  EXPECT_EQ(value["conflicts"], Value::array());
  EXPECT_EQ(value["recipeDifferences"], Value::array());
  EXPECT_TRUE(value["overlayBlocker"].is_null());
  // Checks the number's JSON type as well: a zero stored as a signed integer would fail here
  // although it prints the same.
  EXPECT_TRUE(value["retainedOutfits"].is_number_unsigned());
  EXPECT_EQ(value["materialChoices"], Value::object());
  EXPECT_EQ(value["currentSelection"], Value::parse(R"({"avatarPrefab":"Assets/Mika/Mika.prefab","outfits":[]})"));

  // The current and incoming values are free JSON, so a null and a nested object are written as
  // they stand.
  const RecipeApplyConflict conflict{"s2", "Coat.unitypackage", "group", nullptr, Value::parse(R"({"name":"hats"})")};
  EXPECT_EQ(kiv::json::to_compact(conflict),
            R"({"sourceId":"s2","packageName":"Coat.unitypackage","field":"group","current":null,)"
            R"("incoming":{"name":"hats"}})");
  EXPECT_EQ(kiv::json::to_compact(RecipeApplyTarget{"g", std::nullopt, {"s1"}}),
            R"({"avatarGlobalObjectId":"g","newAvatarKey":null,"writeSourceIds":["s1"]})");
  // An absent product id and an absent resolved package are both written as null, though the
  // reader also accepts input without those keys.
  EXPECT_EQ(kiv::json::to_compact(recipe_fixtures::resolution("m1", std::nullopt)),
            R"({"materialId":"m1","packageName":"m1.unitypackage","boothProductId":null,)"
            R"("status":"material_not_downloaded","resolved":null,"candidates":[],"downloadNames":["download.zip"]})");
}

TEST(RecipePlansRoundTrip, EveryRecordInThreeForms) {
  RecipeDifference difference = kiv::json::from_value<RecipeDifference>(kDifference).value();
  // The base value lacks after and rule, so both are filled here to send them through the round
  // trip as well.
  difference.after = "Assets/B.prefab";
  difference.rule = "same_guid";
  record_round_trip::expect_round_trips(difference);
  record_round_trip::expect_round_trips(recipe_fixtures::resolution("m1", "s1"));
  record_round_trip::expect_round_trips(recipe_fixtures::resolution("m1", std::nullopt));
  RecipeMaterialPlan plan{"recipe-1", {recipe_fixtures::resolution("m1", "s1")}, {{"m1", "s1"}}, true,
                          recipe_fixtures::hex64('0')};
  record_round_trip::expect_round_trips(plan);
  RecipeApplyPlan apply = quiet_plan();
  // A boolean and a fraction stand in the two free JSON values, to show that they keep their types
  // and do not turn into text.
  apply.conflicts = {{"s2", "C", "active", true, 12.5}};
  apply.overlay_blocker = "blocked";
  apply.targets = {{"g", "Mika", true}};
  apply.fits = {{"s2", "fit-1", std::nullopt}};
  apply.materials = plan.materials;
  apply.material_choices = plan.material_choices;
  apply.recipe_differences = {difference};
  record_round_trip::expect_round_trips(apply);
  // The reverse of the writer test's target: the new avatar key is present and the list of source
  // ids is empty.
  record_round_trip::expect_round_trips(RecipeApplyTarget{"g", "new-1", {}});
  record_round_trip::expect_round_trips(RecipeAvatarTarget{"g", "Mika", false});
}

}  // namespace recipe_plans_test
