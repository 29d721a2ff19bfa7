// Recipe-draft records, and the Recipe and fit records as the acquisition
// layer reads them back (defaulted texts that refuse null, trailing members
// left off the array form, the position in "invalid length").
#include "acquisition/recipe_draft/draft_records.hpp"

#include <gtest/gtest.h>

#include "acquisition_cases.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/record_round_trip.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace draft_records_test {

using acquisition_cases::Value;
namespace rd = kiv::acquisition::recipe_draft;
namespace orch = kiv::orchestrator;

// The tail of the unknown-key message. It is compared as text, so the order of the names matters.
const std::string kSelectionKeys =
    "one of `identity`, `displayName`, `source`, `variantName`, `shopName`, `warehouseItemId`";

// In each case an empty third text means the input must read; otherwise it is the expected error,
// and a function, where given, checks the record that was read. The last three elements are
// optional, so arrays of three to six are accepted.
TEST(RecipeDraftRecords, SelectionsTakeThreeToSixElements) {
  acquisition_cases::run<rd::Selection>({
      {"object of three", R"({"identity":"booth:1","displayName":"Coat","source":"cloud"})", "",
       [](const rd::Selection& s) { EXPECT_EQ(s, (rd::Selection{"booth:1", "Coat", "cloud"})); }},
      {"array of three", R"(["booth:1","Coat","cloud"])", "",
       [](const rd::Selection& s) { EXPECT_FALSE(s.variant_name || s.shop_name || s.warehouse_item_id); }},
      {"array of five", R"(["booth:1","Coat","cloud",null,"Shop"])", "",
       [](const rd::Selection& s) {
         // The null at the fourth place leaves the variant unset and still holds the position, so
         // "Shop" lands in the fifth member.
         EXPECT_EQ(s.shop_name, "Shop");
         EXPECT_FALSE(s.variant_name || s.warehouse_item_id);
       }},
      {"array of two", R"(["booth:1","Coat"])", "invalid length 2, expected struct Selection with 6 elements"},
      {"array of seven", R"(["a","b","c",null,null,null,null])", "invalid length 7, expected fewer elements in array"},
      {"null variant", R"({"identity":"i","displayName":"d","source":"local","variantName":null})", ""},
      {"number variant", R"({"identity":"i","displayName":"d","source":"local","variantName":5})",
       "invalid type: integer `5`, expected a string"},
      {"extra key", R"({"identity":"i","displayName":"d","source":"local","note":"n"})",
       "unknown field `note`, expected " + kSelectionKeys},
  });
  // Writing is fuller than reading requires: unset optional members appear as null, so the object
  // has six keys although three were given.
  const Value written = kiv::json::to_value(rd::Selection{"booth:1", "Coat", "cloud"});
  EXPECT_EQ(written.size(), 6u);
  EXPECT_TRUE(written["warehouseItemId"].is_null());
}

TEST(RecipeDraftRecords, RequestsAndTheStoredDraft) {
  // The shared start of a request, without braces, so that each case can add its own members and
  // close the object.
  const std::string save = R"("schemaVersion":"0.1","draftId":"recipe-draft-a","title":"T")";
  // The base revision must be written as a whole number. 1e3 equals 1000 but is read as floating
  // point and refused, and the text "3" is not converted. An error inside the list is reported as
  // that of the selection itself: the first is a good array, the second lacks its display name.
  acquisition_cases::run<rd::Save>({
      {"empty selections", "{" + save + R"(,"baseRevision":0,"selections":[]})", ""},
      {"without base revision", "{" + save + R"(,"selections":[]})", "missing field `baseRevision`"},
      {"base revision -1", "{" + save + R"(,"baseRevision":-1,"selections":[]})", "invalid value: integer `-1`, expected u64"},
      {"base revision 1.5", "{" + save + R"(,"baseRevision":1.5,"selections":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {"base revision 1e3", "{" + save + R"(,"baseRevision":1e3,"selections":[]})",
       "invalid type: floating point `1000.0`, expected u64"},
      {"base revision text", "{" + save + R"(,"baseRevision":"3","selections":[]})",
       "invalid type: string \"3\", expected u64"},
      {"selections object", "{" + save + R"(,"baseRevision":0,"selections":{}})", "invalid type: map, expected a sequence"},
      {"bad selection", "{" + save + R"(,"baseRevision":0,"selections":[["a","b","c"],{"identity":"i"}]})",
       "missing field `displayName`"},
      {"array of five", R"(["0.1","recipe-draft-a","T",9007199254740991,[]])", ""},
  });
  // A repeated key is no error and the last value wins, so the draft id becomes "y". The array
  // form must have exactly two elements, and even a trailing null is one too many.
  acquisition_cases::run<rd::Get>({
      {"array of two", R"(["0.1","recipe-draft-a"])", ""},
      {"array of one", R"(["0.1"])", "invalid length 1, expected struct Get with 2 elements"},
      {"array of three", R"(["0.1","recipe-draft-a",null])", "invalid length 3, expected fewer elements in array"},
      {"repeated draft id", R"({"schemaVersion":"0.1","draftId":"x","draftId":"y"})", "",
       [](const rd::Get& g) { EXPECT_EQ(g.draft_id, "y"); }},
  });
  acquisition_cases::run<rd::Add>({
      {"short", R"(["0.1","d",1])", "invalid length 3, expected struct Add with 4 elements"},
  });
  // The kind must be given, but any text reads. Code that needs a selection draft has to compare
  // it with kDraftKind after reading.
  acquisition_cases::run<rd::Draft>({
      {"without kind", R"({"schemaVersion":"0.1","draftId":"d","title":"t","createdAt":"c","selections":[]})",
       "missing field `kind`"},
      {"other kind reads", R"(["0.1","other","d","t","c",[]])", "",
       [](const rd::Draft& d) { EXPECT_NE(d.kind, rd::kDraftKind); }},
      {"not a record", "null", "invalid type: null, expected struct Draft"},
  });
  // One selection has some optional members set and the other has none, so both forms must survive
  // writing and reading back.
  record_round_trip::expect_round_trips(rd::Draft{
      "0.1", "selection_draft", "recipe-draft-a", "Title", "2026-01-01T00:00:00.000Z",
      {{"booth:1", "Coat", "cloud", "Blue", "Shop", std::nullopt}, {"sha256:" + std::string(64, 'a'), "f", "local"}}});
  record_round_trip::expect_round_trips(rd::Save{"0.1", "recipe-draft-a", "T", 3, {{"i", "d", "local"}}});
  record_round_trip::expect_round_trips(rd::Add{"0.1", "recipe-draft-a", 3, {}});
  record_round_trip::expect_round_trips(rd::Get{"0.1", "recipe-draft-a"});
}

// An id is the prefix "recipe-draft-" and 1 to 100 more characters, so 113 at most in total.
// Letters of both cases, digits, "_" and "-" pass; a dot does not.
TEST(RecipeDraftRecords, DraftIdsAndListParams) {
  EXPECT_TRUE(rd::validate_draft_id("recipe-draft-a_B-9"));
  EXPECT_TRUE(rd::validate_draft_id("recipe-draft-" + std::string(100, 'x')));
  EXPECT_FALSE(rd::validate_draft_id("recipe-draft-" + std::string(101, 'x')));
  EXPECT_FALSE(rd::validate_draft_id("recipe-draft-"));
  EXPECT_FALSE(rd::validate_draft_id("recipe-draft-a.b"));
  // The list request is stricter than the records above: it must be an object with this one key
  // and this exact version, and the array form is refused.
  for (const char* text : {R"({"schemaVersion":"0.1","extra":true})", R"({"schemaVersion":"0.2"})", "null",
                           R"(["0.1"])", "{}"}) {
    EXPECT_FALSE(rd::is_draft_list_request(*kiv::json::parse(text))) << text;
  }
  EXPECT_TRUE(rd::is_draft_list_request(*kiv::json::parse(R"({"schemaVersion":"0.1"})")));
}

// Leaving out a defaulted member is allowed, but giving it as null is an error. In the array form
// a missing element with a default is passed over, and the length in the message is the position
// of the first missing element without one.
TEST(RecipeRecordsReadBack, DefaultsAndPositionsOfTheArrayForms) {
  acquisition_cases::run<orch::RecipeOutfit>({
      {"defaults", R"({"materialId":"m","prefabPath":"p","mode":"attach_to_bone","bone":"Head","toggleName":"t","active":false})",
       "", [](const orch::RecipeOutfit& o) {
         // The three members left out take different defaults: no guid, saved set to true, and an
         // empty group.
         EXPECT_FALSE(o.prefab_guid);
         EXPECT_TRUE(o.saved);
         EXPECT_EQ(o.group, "");
       }},
      {"null guid", R"({"materialId":"m","prefabPath":"p","prefabGuid":null,"mode":"merge_armature","bone":"","toggleName":"t","active":false})",
       "invalid type: null, expected a string"},
      {"array of seven", R"(["m","p","g",{"merge_armature":null},"","t",true])", ""},
      {"array of six", R"(["m","p","g","merge_armature","","t"])",
       "invalid length 6, expected struct RecipeOutfit with 9 elements"},
      {"array of two", R"(["m","p"])", "invalid length 3, expected struct RecipeOutfit with 9 elements"},
      {"null third element", R"(["m","p",null,"merge_armature","","t",true])",
       "invalid type: null, expected a string"},
      {"mode capitals", R"(["m","p","g","Merge_Armature","","t",true])",
       "unknown variant `Merge_Armature`, expected `merge_armature` or `attach_to_bone`"},
  });
  // An empty array reports length 1, not 0, because the first element has a default and the second
  // is the first one truly missing. Min and max are texts that hold numbers, so a bare 0.5 is
  // refused.
  acquisition_cases::run<orch::RecipeLighting>({
      {"empty array", "[]", "invalid length 1, expected struct RecipeLighting with 4 elements"},
      {"number min", R"({"material":"m","min":0.5,"max":"1"})", "invalid type: floating point `0.5`, expected a string"},
      {"text min", R"({"material":"m","min":"0.5","max":"1"})", ""},
  });
  // The two lists must be present even when empty, while fits and optimizer may be left out.
  acquisition_cases::run<orch::RecipeAdjustments>({
      {"only the lists", R"({"lighting":[],"sdkFixes":[]})", "",
       [](const orch::RecipeAdjustments& a) {
         EXPECT_TRUE(a.fits.empty());
         EXPECT_FALSE(a.optimizer);
       }},
      {"empty object", "{}", "missing field `lighting`"},
  });
  // The product id is text even when it looks like a number. It comes last in the array form, so
  // three elements are enough and leave it unset.
  acquisition_cases::run<orch::RecipeMaterial>({
      {"booth id number", R"({"id":"m","packageName":"p","sha256":"s","boothProductId":1})",
       "invalid type: integer `1`, expected a string"},
      {"array of three", R"(["m","p","s"])", "",
       [](const orch::RecipeMaterial& m) { EXPECT_FALSE(m.booth_product_id); }},
  });
}

// Whole numbers are accepted where floats are expected, but texts are not converted, and a key
// outside the record is an error instead of being ignored.
TEST(FitRecordsReadBack, TransformsAreStrictRecords) {
  acquisition_cases::run<orch::FitVec3>({
      {"integers as floats", R"({"x":1,"y":0,"z":-2})", "",
       [](const orch::FitVec3& v) { EXPECT_EQ(v, (orch::FitVec3{1, 0, -2})); }},
      {"w refused", R"({"x":1,"y":0,"z":-2,"w":1})", "unknown field `w`, expected one of `x`, `y`, `z`"},
      {"text number", R"({"x":"1","y":0,"z":0})", "invalid type: string \"1\", expected f64"},
  });
  // All four parts are required in both forms; a missing w is an error and gets no default.
  acquisition_cases::run<orch::FitQuat>({
      {"array of four", "[0,0,0,1]", ""},
      {"without w", R"({"x":0,"y":0,"z":0})", "missing field `w`"},
      {"array of three", "[0,0,0]", "invalid length 3, expected struct FitQuat with 4 elements"},
      {"array of five", "[0,0,0,1,0]", "invalid length 5, expected fewer elements in array"},
  });
  // The vectors inside an object may be written as arrays. A null scale is refused as a wrong type
  // and does not count as a scale left out.
  acquisition_cases::run<orch::FitObject>({
      {"null scale", R"({"path":"","localPosition":[0,0,0],"localRotation":[0,0,0,1],"localScale":null})",
       "invalid type: null, expected struct FitVec3"},
  });
  // A fit that lists no objects still reads.
  acquisition_cases::run<orch::RecipeFit>({
      {"empty objects", R"({"materialId":"m","objects":[]})", ""},
  });
}

}  // namespace draft_records_test
