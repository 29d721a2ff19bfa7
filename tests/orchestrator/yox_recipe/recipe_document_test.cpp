// The Recipe document: the writers' omissions and key order, the strict
// readers (object and array forms, refused, repeated and missing keys,
// optional texts that refuse null) and round trips of every record.
#include "orchestrator/yox_recipe/recipe_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "orchestrator/yox_production/record_round_trip.hpp"
#include "recipe_fixtures.hpp"

namespace recipe_document_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// Covers the recipe records from both ends: which keys the writers emit and in what order, what
// the readers accept or refuse with the exact message, and whether each record survives writing
// and reading. The reader tests are tables whose rows mostly start from one of the two base
// documents below and change a single spot, so a failure points at one rule. keys_of returns an
// object's keys in document order, which lets the writer tests check order and omissions at once.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The smallest recipe the writer produces, with eight keys and no adjustments. Rows derive their
// input from it, so it has to be readable as it stands.
const Value kBare = kiv::json::to_value(recipe_fixtures::bare_recipe());
// Holds the six required outfit keys only; prefabGuid, saved and group are the ones a reader may
// find missing.
const Value kOutfit = Value::parse(R"({"materialId":"m2","prefabPath":"Assets/Coat/Coat.prefab",
  "mode":"merge_armature","bone":"","toggleName":"Coat","active":true})");
// The message lists the keys in the record's own field order, so adding or moving a field changes
// this text as well.
const std::string kRecipeKeys =
    "one of `formatVersion`, `recipeId`, `title`, `editorVersion`, `materials`, `avatar`, `outfits`, `packages`, "
    "`adjustments`";
const std::string kOutfitKeys =
    "one of `materialId`, `prefabPath`, `prefabGuid`, `mode`, `bone`, `toggleName`, `active`, `saved`, `group`";

TEST(RecipeDocumentWriter, LeavesOutWhatReadsBackTheSame) {
  const Value bare = kiv::json::to_value(recipe_fixtures::bare_recipe());
  EXPECT_EQ(keys_of(bare), (std::vector<std::string>{"formatVersion", "recipeId", "title", "editorVersion",
                                                      "materials", "avatar", "outfits", "packages"}));
  // An empty package map is still written as {}, because the reader refuses a recipe without
  // "packages"; missing adjustments are simply left out.
  EXPECT_EQ(bare["packages"], Value::object());
  EXPECT_EQ(keys_of(bare["avatar"]), (std::vector<std::string>{"materialId", "prefabPath"}));
  EXPECT_EQ(keys_of(bare["materials"][0]), (std::vector<std::string>{"id", "packageName", "sha256"}));

  const Value full = kiv::json::to_value(recipe_fixtures::full_recipe());
  // Upper-case letters sort before lower-case ones; insertion order is lost.
  ProductionRecipe pins = recipe_fixtures::bare_recipe();
  pins.packages.emplace("osmire.dev.modular-avatar", "1.0.0");
  pins.packages.emplace("com.vrchat.avatars", "3.7.0");
  pins.packages.emplace("Zeta", "1");
  EXPECT_EQ(kiv::json::write_compact(kiv::json::to_value(pins)["packages"]),
            R"({"Zeta":"1","com.vrchat.avatars":"3.7.0","osmire.dev.modular-avatar":"1.0.0"})");

  const Value& outfits = full["outfits"];
  // The first outfit omits "saved" and "group" because the reader fills in true and the empty text
  // for them. The second holds values that differ from those defaults, so all nine keys appear.
  EXPECT_EQ(keys_of(outfits[0]),
            (std::vector<std::string>{"materialId", "prefabPath", "mode", "bone", "toggleName", "active"}));
  EXPECT_EQ(keys_of(outfits[1]), (std::vector<std::string>{"materialId", "prefabPath", "prefabGuid", "mode", "bone",
                                                           "toggleName", "active", "saved", "group"}));
  EXPECT_EQ(outfits[1]["saved"], false);

  const Value& lighting = full["adjustments"]["lighting"];
  EXPECT_EQ(keys_of(lighting[0]), (std::vector<std::string>{"materialId", "material", "min", "max"}));
  // An entry without a material id drops the key instead of writing null, which the lighting
  // reader would refuse.
  EXPECT_EQ(keys_of(lighting[1]), (std::vector<std::string>{"material", "min", "max"}));
  // The limits are kept as texts, so writing and reading cannot round them.
  EXPECT_TRUE(lighting[1]["min"].is_string());
  EXPECT_EQ(full["adjustments"]["optimizer"], true);

  // Both lists are required by the reader, so an empty "lighting" is still written as []. The
  // empty fits and the unset optimizer are left out.
  RecipeAdjustments plain;
  plain.lighting = {};
  plain.sdk_fixes = {"x"};
  EXPECT_EQ(kiv::json::to_compact(plain), R"({"lighting":[],"sdkFixes":["x"]})");
}

TEST(RecipeDocumentWriter, ListEntryCarriesStatisticsOnlyWhenGiven) {
  RecipeListEntry entry{"recipe-1", 3, "Mika", "2026-01-02T03:04:05Z"};
  EXPECT_EQ(kiv::json::to_compact(entry),
            R"({"recipeId":"recipe-1","revision":3,"title":"Mika","updatedAt":"2026-01-02T03:04:05Z"})");
  entry.avatar_name = "Mika";
  entry.outfit_count = 2;
  entry.material_count = 2;
  entry.package_count = 1;
  entry.booth_product_ids = std::vector<std::string>{"1234567"};
  // Four basic members plus the five statistics set above make nine.
  EXPECT_EQ(kiv::json::to_value(entry).size(), 9U);
  record_round_trip::expect_round_trips(entry);
}

TEST(RecipeDocumentReader, ProductionRecipe) {
  // A row holds a label, the input text, the expected error and an optional check of the record;
  // an empty error means the read must succeed. Adjustments may be null or absent, yet giving the
  // key twice is refused even when both are null. Package names are map keys, not fields, so a
  // repeated one is accepted and the later version wins: "a" ends as "3". The array form takes
  // eight or nine values, since only the last field may be missing; seven is too short and ten too
  // long.
  const std::vector<Case<ProductionRecipe>> cases = {
      {"eight keys", kBare.dump(), "", [](const auto& r) { EXPECT_FALSE(r.adjustments); }},
      {"adjustments null", set(kBare, "/adjustments", nullptr).dump(), "",
       [](const auto& r) { EXPECT_FALSE(r.adjustments); }},
      {"key outside the table", set(kBare, "/note", "x").dump(), "unknown field `note`, expected " + kRecipeKeys},
      {"key outside an outfit's table", set(kBare, "/outfits", Value::array({set(kOutfit, "/fit", 1)})).dump(),
       "unknown field `fit`, expected " + kOutfitKeys},
      {"without packages", erase(kBare, "/packages").dump(), "missing field `packages`"},
      {"repeated title", repeat_in(kBare, "", R"("title":"again")"), "duplicate field `title`"},
      {"repeated adjustments, first null", repeat_in(set(kBare, "/adjustments", nullptr), "", R"("adjustments":null)"),
       "duplicate field `adjustments`"},
      {"repeated package keeps the later version",
       repeat_in(set(kBare, "/packages", Value::parse(R"({"a":"1","b":"2"})")), "/packages", R"("a":"3")"), "",
       [](const auto& r) { EXPECT_EQ(r.packages, (TextMap{{"a", "3"}, {"b", "2"}})); }},
      {"package version null", set(kBare, "/packages/a", nullptr).dump(), "invalid type: null, expected a string"},
      {"materials null", set(kBare, "/materials", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"empty materials", set(kBare, "/materials", Value::array()).dump(), "",
       [](const auto& r) { EXPECT_TRUE(r.materials.empty()); }},
      {"a string", R"("recipe")", "invalid type: string \"recipe\", expected struct ProductionRecipe"},
      {"eight values", R"(["0.5","r","t","e",[],["m1","Assets/A.prefab"],[],{}])", "",
       [](const auto& r) {
         // The avatar was itself given as an array of two values, so the array form also works for
         // nested records.
         EXPECT_EQ(r.avatar.prefab_path, "Assets/A.prefab");
         EXPECT_FALSE(r.adjustments);
       }},
      {"nine values, adjustments as an array", R"(["0.5","r","t","e",[],["m1","p"],[],{},[[],["fix"]]])", "",
       [](const auto& r) {
         // Stops here if adjustments are absent, since the following checks dereference them. The
         // inner array [[],["fix"]] fills lighting and sdkFixes by position and leaves the
         // optimizer unset.
         ASSERT_TRUE(r.adjustments);
         EXPECT_EQ(r.adjustments->sdk_fixes, std::vector<std::string>{"fix"});
         EXPECT_FALSE(r.adjustments->optimizer);
       }},
      {"seven values", R"(["0.5","r","t","e",[],["m1","p"],[]])",
       "invalid length 7, expected struct ProductionRecipe with 9 elements"},
      {"ten values", R"(["0.5","r","t","e",[],["m1","p"],[],{},null,1])",
       "invalid length 10, expected fewer elements in array"},
  };
  reader_cases::run<ProductionRecipe>(read_production_recipe_json, cases);
}

TEST(RecipeDocumentReader, NestedRecords) {
  const Value prefab = Value::parse(R"({"materialId":"m1","prefabPath":"Assets/A.prefab"})");
  // A guid may be left out but not be null, unlike a recipe's adjustments, where null counts as
  // absent. An array may stop before the guid, yet the length error still names all three fields.
  const std::vector<Case<RecipePrefab>> cases1 = {{"guid left out", prefab.dump(), "", [](const auto& p) { EXPECT_FALSE(p.prefab_guid); }},
       {"guid null", set(prefab, "/prefabGuid", nullptr).dump(), "invalid type: null, expected a string"},
       {"third key", set(prefab, "/name", "x").dump(),
        "unknown field `name`, expected one of `materialId`, `prefabPath`, `prefabGuid`"},
       {"two values", R"(["m1","Assets/A.prefab"])", ""},
       {"one value", R"(["m1"])", "invalid length 1, expected struct RecipePrefab with 3 elements"}};
  reader_cases::run<RecipePrefab>(read_recipe_prefab_json, cases1);

  // The product id is the last field, so an array of three values leaves it unset and a fourth
  // value fills it. As a key it follows the guid's rule: absent is fine, null is not.
  const std::vector<Case<RecipeMaterial>> cases2 = {{"product id null", R"({"id":"m1","packageName":"p","sha256":"s","boothProductId":null})",
        "invalid type: null, expected a string"},
       {"three values", R"(["m1","p","s"])", "", [](const auto& m) { EXPECT_FALSE(m.booth_product_id); }},
       {"four values", R"(["m1","p","s","12"])", "", [](const auto& m) { EXPECT_EQ(m.booth_product_id, "12"); }}};
  reader_cases::run<RecipeMaterial>(read_recipe_material_json, cases2);

  // The mode is read as an enum: either its exact lower-case name or an object with that name as
  // its single key and null as the value. In the array form the guid sits third, before required
  // fields, so it cannot be skipped; seven values reach "active" and leave saved and group at
  // their defaults, while six end before it.
  const std::vector<Case<RecipeOutfit>> cases3 = {{"saved and group left out", kOutfit.dump(), "",
        [](const auto& o) {
          // A missing "saved" reads as true, not false, which is why the writer may leave true
          // out.
          EXPECT_TRUE(o.saved);
          EXPECT_EQ(o.group, "");
        }},
       {"saved false", set(kOutfit, "/saved", false).dump(), "", [](const auto& o) { EXPECT_FALSE(o.saved); }},
       {"without bone", erase(kOutfit, "/bone").dump(), "missing field `bone`"},
       {"active as text", set(kOutfit, "/active", "true").dump(), "invalid type: string \"true\", expected a boolean"},
       {"mode with capitals", set(kOutfit, "/mode", "Attach_To_Bone").dump(),
        "unknown variant `Attach_To_Bone`, expected `merge_armature` or `attach_to_bone`"},
       {"mode as one-entry object", set(kOutfit, "/mode", Value::parse(R"({"attach_to_bone":null})")).dump(), "",
        [](const auto& o) { EXPECT_EQ(o.mode, BindingMode::AttachToBone); }},
       {"mode object with a number", set(kOutfit, "/mode", Value::parse(R"({"attach_to_bone":1})")).dump(),
        "invalid type: integer `1`, expected unit"},
       {"mode object with two entries",
        set(kOutfit, "/mode", Value::parse(R"({"attach_to_bone":null,"x":null})")).dump(),
        "invalid value: map, expected map with a single key"},
       {"seven values", R"(["m2","p","g","merge_armature","","Coat",true])", ""},
       {"six values", R"(["m2","p","g","merge_armature","","Coat"])",
        "invalid length 6, expected struct RecipeOutfit with 9 elements"}};
  reader_cases::run<RecipeOutfit>(read_recipe_outfit_json, cases3);

  // The limits must be JSON texts, but their content is not parsed here, so "low" passes. The
  // optional material id comes first, so an array needs all four values: with three, the reader
  // reports the length and does not shift them to the later fields.
  const std::vector<Case<RecipeLighting>> cases4 = {{"min as a number", R"({"material":"Assets/A.mat","min":1,"max":"1"})",
        "invalid type: integer `1`, expected a string"},
       {"min as a text that is no number", R"({"material":"Assets/A.mat","min":"low","max":"1"})", ""},
       {"material id null", R"({"materialId":null,"material":"Assets/A.mat","min":"0","max":"1"})",
        "invalid type: null, expected a string"},
       {"four values", R"(["m1","Assets/A.mat","0","1"])", ""},
       {"three values", R"(["Assets/A.mat","0","1"])",
        "invalid length 3, expected struct RecipeLighting with 4 elements"}};
  reader_cases::run<RecipeLighting>(read_recipe_lighting_json, cases4);

  // Lighting and sdkFixes are required, while fits and optimizer come last and may be absent. An
  // array of two values is therefore complete, and one value is too short even though the message
  // counts four fields.
  const std::vector<Case<RecipeAdjustments>> cases5 = {{"two empty lists", R"({"lighting":[],"sdkFixes":[]})", "",
        [](const auto& a) {
          EXPECT_TRUE(a.fits.empty());
          EXPECT_FALSE(a.optimizer);
        }},
       {"without sdkFixes", R"({"lighting":[]})", "missing field `sdkFixes`"},
       {"fits null", R"({"lighting":[],"sdkFixes":[],"fits":null})", "invalid type: null, expected a sequence"},
       {"two values", R"([[],[]])", ""},
       {"one value", R"([[]])", "invalid length 1, expected struct RecipeAdjustments with 4 elements"}};
  reader_cases::run<RecipeAdjustments>(read_recipe_adjustments_json, cases5);

  // The missing scale belongs to an object inside the fit, and its error comes out unchanged as
  // the error of the whole read. Both fields of a fit are required, so a single value is not
  // enough.
  const std::vector<Case<RecipeFit>> cases6 = {{"object without its scale", R"({"materialId":"m2","objects":[{"path":"","localPosition":[0,0,0],
         "localRotation":[0,0,0,1]}]})",
        "missing field `localScale`"},
       {"one value", R"(["m2"])", "invalid length 1, expected struct RecipeFit with 2 elements"}};
  reader_cases::run<RecipeFit>(read_recipe_fit_json, cases6);
}

TEST(RecipeDocumentReader, TextErrorsCarryTheirLine) {
  ProductionRecipe recipe = recipe_fixtures::full_recipe();
  // The pretty form spreads the document over many lines, which makes the reported line number
  // worth checking.
  std::string text = kiv::json::to_pretty(recipe);
  // The outfit's "active" flag turned into a text, deep in the pretty document.
  const auto at = text.find("\"active\": false");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of the text searched for, including its quotes, colon and space. The new
  // value has no line break, so later lines keep their numbers.
  text.replace(at, 15, "\"active\": \"no\"");
  // Lines count from 1: the number of line breaks before the spot, plus one. The offset is still
  // valid after the replacement because the text ahead of it did not change.
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  auto read = read_production_recipe_json(text);
  ASSERT_FALSE(read);
  EXPECT_EQ(reader_cases::without_position(read.error()), "invalid type: string \"no\", expected a boolean");
  // The line must match exactly, while the column is only required to be present.
  EXPECT_NE(read.error().find(" at line " + std::to_string(line) + " column "), std::string::npos) << read.error();

  // The colon after "recipeId" is missing on the third line, so this is a syntax error rather than
  // a wrong type; it must name its line too.
  auto broken = read_production_recipe_json("{\n  \"formatVersion\": \"0.5\",\n  \"recipeId\" \"r\"\n}");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("at line 3"), std::string::npos) << broken.error();
}

TEST(RecipeDocumentRoundTrip, EveryRecordInThreeForms) {
  const ProductionRecipe full = recipe_fixtures::full_recipe();
  record_round_trip::expect_round_trips(full);
  record_round_trip::expect_round_trips(recipe_fixtures::bare_recipe());
  record_round_trip::expect_round_trips(full.materials.at(0));
  record_round_trip::expect_round_trips(full.avatar);
  // The second outfit has all nine keys and the lighting entry at index 1 lacks its material id,
  // so both full and shortened records make the trip.
  record_round_trip::expect_round_trips(full.outfits.at(1));
  record_round_trip::expect_round_trips(*full.adjustments);
  record_round_trip::expect_round_trips(full.adjustments->lighting.at(1));
  record_round_trip::expect_round_trips(full.adjustments->fits.at(0));
  // The stored document keeps its recipe as a plain JSON value, not as a ProductionRecipe.
  record_round_trip::expect_round_trips(
      StoredRecipeDocument{kiv::json::to_value(full), 7, "2026-01-02T03:04:05.123Z"});

  // Reads from a parsed value instead of text. The same rules apply, but there is no position to
  // report, so the refusal below is compared as a whole without stripping anything.
  auto from_value = deserialize_production_recipe(kiv::json::to_value(full));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, full);
  auto refused = deserialize_production_recipe(set(kBare, "/avatar/prefabGuid", nullptr));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid type: null, expected a string");
}

TEST(RecipeDocumentReader, StoredDocumentSkipsUnknownKeys) {
  // The wrapper is more lenient than the recipe readers: the extra "etag" is skipped, and its
  // recipe may be any JSON, here an object of unrelated shape. Its own members are still checked:
  // the revision is required and must be an unsigned integer, so -1 is refused.
  const std::vector<Case<StoredRecipeDocument>> cases7 = {{"extra key", R"({"recipe":{"any":[1]},"revision":2,"updatedAt":"t","etag":"x"})", "",
        [](const auto& d) { EXPECT_EQ(d.recipe, Value::parse(R"({"any":[1]})")); }},
       {"without revision", R"({"recipe":null,"updatedAt":"t"})", "missing field `revision`"},
       {"negative revision", R"({"recipe":null,"revision":-1,"updatedAt":"t"})",
        "invalid value: integer `-1`, expected u64"}};
  reader_cases::run<StoredRecipeDocument>(kiv::json::from_text<StoredRecipeDocument>, cases7);
}

}  // namespace recipe_document_test
