// The editor binding, source choices and assembly selection: their readers
// (refused versus skipped keys, defaults, array lengths), the writers'
// presence rules and the production route param readers.
#include "orchestrator/yox_production/lines/selection_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "record_round_trip.hpp"

namespace selection_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// Holds just the six required keys, so `saved` and `group` take their defaults. An empty `bone`
// still has to be present.
const Value kOutfit = Value::parse(R"({"sourceId":"s2","prefabPath":"Assets/Coat/Coat.prefab",
  "mode":"merge_armature","bone":"","toggleName":"Coat","active":true})");
// An empty outfit list is accepted by the reader. Requiring at least one outfit is left to the
// selection rules.
const Value kSelection = Value::parse(R"({"avatarPrefab":"Assets/Mika/Mika.prefab","outfits":[]})");
// The end of the unknown-key message for an outfit, shared by the reader cases and the route param
// test so that both expect the same key order.
const std::string kOutfitKeys =
    "one of `sourceId`, `prefabPath`, `mode`, `bone`, `toggleName`, `active`, `saved`, `group`";

// The two records treat an unknown key differently: the editor binding skips it, a source choice
// refuses it. Both also read from an array of their fields in order.
TEST(SelectionRecordsReader, EditorAndSourceChoice) {
  const Value editor = Value::parse(R"({"path":"C:/Unity/2022.3.22f1/Editor/Unity.exe","version":"2022.3.22f1"})");
  // A case gives a name, the JSON text and the expected error; an empty error means the text must
  // be read, and the optional function then checks the record. Although a further key is skipped,
  // a third array value is refused.
  const std::vector<Case<ProductionEditor>> editors = {
      {"skips a further key", set(editor, "/extra", Value::parse("[1,{\"a\":[]}]")).dump(), "",
       [](const auto& e) { EXPECT_EQ(e.version, "2022.3.22f1"); }},
      {"without version", erase(editor, "/version").dump(), "missing field `version`"},
      {"path null", set(editor, "/path", nullptr).dump(), "invalid type: null, expected a string"},
      {"array", R"(["p","v"])", "", [](const auto& e) { EXPECT_EQ(e, (ProductionEditor{"p", "v"})); }},
      {"array of three", R"(["p","v","x"])", "invalid length 3, expected fewer elements in array"},
      {"repeated path", repeat_in(editor, "", R"("path":"x")"), "duplicate field `path`"},
  };
  // The cases are read from text and not from a parsed Value, because parsing keeps one of two
  // equal keys and the duplicate field errors could then not occur.
  reader_cases::run<ProductionEditor>(kiv::json::from_text<ProductionEditor>, editors);

  // A role is read from its lower-case name or from an object with that name as its one key and
  // null as its value, so {"dependency":null} is Dependency. A bare null is neither form and is
  // refused.
  const std::vector<Case<SourceChoice>> choices = {
      {"object", R"({"sourceId": "s1", "role": "outfit"})", "",
       [](const auto& c) { EXPECT_EQ(c, (SourceChoice{"s1", SourceRole::Outfit})); }},
      {"array", R"(["s1", "avatar"])", "", [](const auto& c) { EXPECT_EQ(c.role, SourceRole::Avatar); }},
      {"role as one-entry object", R"({"sourceId":"s1","role":{"dependency":null}})", "",
       [](const auto& c) { EXPECT_EQ(c.role, SourceRole::Dependency); }},
      {"third key", R"({"sourceId":"s1","role":"outfit","name":"x"})",
       "unknown field `name`, expected `sourceId` or `role`"},
      {"role with a capital", R"({"sourceId":"s1","role":"Outfit"})",
       "unknown variant `Outfit`, expected one of `auto`, `avatar`, `outfit`, `dependency`"},
      {"role null", R"({"sourceId":"s1","role":null})", "invalid type: null, expected string or map"},
      {"one value", R"(["s1"])", "invalid length 1, expected struct SourceChoice with 2 elements"},
      {"three values", R"(["s1","avatar","x"])", "invalid length 3, expected fewer elements in array"},
      {"repeated role", R"({"sourceId":"s1","role":"auto","role":"auto"})", "duplicate field `role`"},
  };
  reader_cases::run<SourceChoice>(kiv::json::from_text<SourceChoice>, choices);
}

TEST(SelectionRecordsReader, OutfitAndAssemblySelection) {
  // Leaving out `saved` or `group` gives a default, but null for either is an error. In array form
  // the first six values are required and the last two may be missing, although the message for
  // too few values speaks of 8 elements.
  const std::vector<Case<OutfitSelection>> outfits = {
      {"six keys", kOutfit.dump(), "",
       [](const auto& o) {
         // Neither key is in the input, so these are the defaults: saved is true and group is
         // empty.
         EXPECT_TRUE(o.saved);
         EXPECT_EQ(o.group, "");
         EXPECT_EQ(o.mode, BindingMode::MergeArmature);
       }},
      {"saved false, group", set(set(kOutfit, "/saved", false), "/group", "tops").dump(), "",
       [](const auto& o) {
         EXPECT_FALSE(o.saved);
         EXPECT_EQ(o.group, "tops");
       }},
      {"group empty reads as absent", set(kOutfit, "/group", "").dump(), "",
       [](const auto& o) { EXPECT_EQ(o.group, ""); }},
      {"attach to bone with an empty bone", set(kOutfit, "/mode", "attach_to_bone").dump(), "",
       [](const auto& o) { EXPECT_EQ(o.mode, BindingMode::AttachToBone); }},
      {"mode merge", set(kOutfit, "/mode", "merge").dump(),
       "unknown variant `merge`, expected `merge_armature` or `attach_to_bone`"},
      {"mode with capitals", set(kOutfit, "/mode", "Attach_To_Bone").dump(),
       "unknown variant `Attach_To_Bone`, expected `merge_armature` or `attach_to_bone`"},
      {"saved null", set(kOutfit, "/saved", nullptr).dump(), "invalid type: null, expected a boolean"},
      {"group null", set(kOutfit, "/group", nullptr).dump(), "invalid type: null, expected a string"},
      {"key fit", set(kOutfit, "/fit", Value::object()).dump(), "unknown field `fit`, expected " + kOutfitKeys},
      {"without bone", erase(kOutfit, "/bone").dump(), "missing field `bone`"},
      {"six values", R"(["s2","p","attach_to_bone","Head","Hat",false])", "",
       [](const auto& o) {
         // The array ends after `active`, so its false must not be taken for saved, which keeps
         // its default of true.
         EXPECT_TRUE(o.saved);
         EXPECT_EQ(o.group, "");
         EXPECT_EQ(o.bone, "Head");
       }},
      {"seven values", R"(["s2","p","merge_armature","","Hat",false,false])", "",
       [](const auto& o) {
         // The seventh value is saved. Here it is false, which tells it apart from the default,
         // while group is still left at empty.
         EXPECT_FALSE(o.saved);
         EXPECT_EQ(o.group, "");
       }},
      {"five values", R"(["s2","p","merge_armature","","Hat"])",
       "invalid length 5, expected struct OutfitSelection with 8 elements"},
      {"nine values", R"(["s2","p","merge_armature","","Hat",false,true,"g",1])",
       "invalid length 9, expected fewer elements in array"},
      {"repeated saved", repeat_in(set(kOutfit, "/saved", true), "", R"("saved":true)"), "duplicate field `saved`"},
  };
  reader_cases::run<OutfitSelection>(kiv::json::from_text<OutfitSelection>, outfits);

  // Outfits in object and array form may be mixed in one list. An error inside an outfit fails the
  // whole selection and keeps its own text, without naming the outfit it came from.
  const std::vector<Case<AssemblySelection>> selections = {
      {"no outfits", kSelection.dump(), "", [](const auto& s) { EXPECT_TRUE(s.outfits.empty()); }},
      {"outfits in both forms",
       set(kSelection, "/outfits", Value::array({kOutfit, Value::parse(R"(["s3","q","merge_armature","","",true])")}))
           .dump(),
       "", [](const auto& s) { EXPECT_EQ(s.outfits.at(1).source_id, "s3"); }},
      {"outfits null", set(kSelection, "/outfits", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"key fits", set(kSelection, "/fits", Value::array()).dump(),
       "unknown field `fits`, expected `avatarPrefab` or `outfits`"},
      {"without outfits", erase(kSelection, "/outfits").dump(), "missing field `outfits`"},
      {"a bad outfit fails the selection", set(kSelection, "/outfits", Value::array({erase(kOutfit, "/active")})).dump(),
       "missing field `active`"},
      {"two values", R"(["Assets/A.prefab",[]])", ""},
      {"one value", R"(["Assets/A.prefab"])", "invalid length 1, expected struct AssemblySelection with 2 elements"},
      {"three values", R"(["Assets/A.prefab",[],[]])", "invalid length 3, expected fewer elements in array"},
  };
  reader_cases::run<AssemblySelection>(kiv::json::from_text<AssemblySelection>, selections);
}

TEST(SelectionRecordsWriter, OutfitPresenceAndRoundTrips) {
  // Dereferenced without a check because the reader test above covers this same input.
  OutfitSelection outfit = *kiv::json::from_value<OutfitSelection>(kOutfit);
  // saved is true and group is empty, so neither is written. The output has the same six keys as
  // the input, in field order.
  EXPECT_EQ(kiv::json::to_compact(outfit),
            R"({"sourceId":"s2","prefabPath":"Assets/Coat/Coat.prefab","mode":"merge_armature","bone":"",)"
            R"("toggleName":"Coat","active":true})");
  // Both optional fields now differ from their defaults, so both must appear, after the six
  // required keys.
  OutfitSelection grouped = outfit;
  grouped.saved = false;
  grouped.group = "tops";
  grouped.mode = BindingMode::AttachToBone;
  EXPECT_EQ(kiv::json::to_compact(grouped),
            R"({"sourceId":"s2","prefabPath":"Assets/Coat/Coat.prefab","mode":"attach_to_bone","bone":"",)"
            R"("toggleName":"Coat","active":true,"saved":false,"group":"tops"})");
  // One outfit with the optional keys left out and one with them written, so the round trip covers
  // defaults that are filled in again as well as values that are read back.
  const AssemblySelection selection{"Assets/Mika/Mika.prefab", {outfit, grouped}};
  record_round_trip::expect_round_trips(selection);
  record_round_trip::expect_round_trips(AssemblySelection{"Assets/Mika/Mika.prefab", {}});
  // The backslashes have to be escaped when written and restored when read.
  record_round_trip::expect_round_trips(ProductionEditor{"C:\\Unity\\Editor\\Unity.exe", "2022.3.22f1c1"});
  record_round_trip::expect_round_trips(SourceChoice{"s1", SourceRole::Dependency});
  EXPECT_EQ(kiv::json::to_compact(SourceChoice{"s1", SourceRole::Dependency}), R"({"sourceId":"s1","role":"dependency"})");
}

TEST(SelectionRouteParams, CodesAndTexts) {
  // Throws if the error has no `detail` or if it is not a string, which fails the test.
  auto detail = [](const kiv::orchestrator::AppErrorV1& e) { return std::get<std::string>(e.params->at("detail")); };
  ASSERT_TRUE(read_selection_param(kSelection));
  // A default Value is null, as when the param is absent. The message then names the expected
  // struct.
  auto no_selection = read_selection_param(Value());
  ASSERT_FALSE(no_selection);
  EXPECT_EQ(no_selection.error().code, "kiv.yox_production.selection_invalid");
  EXPECT_EQ(detail(no_selection.error()), "invalid type: null, expected struct AssemblySelection");
  // The unknown key sits in a nested outfit, yet the caller gets the reader's own text for it as
  // the detail.
  auto bad_outfit = read_selection_param(set(kSelection, "/outfits", Value::array({set(kOutfit, "/label", "x")})));
  ASSERT_FALSE(bad_outfit);
  EXPECT_EQ(detail(bad_outfit.error()), "unknown field `label`, expected " + kOutfitKeys);
  // A repeated key in the request text keeps its last value.
  auto repeated = read_selection_param(
      Value::parse(R"({"avatarPrefab":"a","outfits":[],"avatarPrefab":"b"})"));
  // Unlike the text readers above, this one gets a parsed Value in which the repeated key is
  // already gone, so there is no duplicate left to refuse.
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->avatar_prefab, "b");

  auto sources = read_source_choices_param(Value::parse(R"([{"sourceId":"s1","role":"outfit"},["s2","auto"]])"));
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->size(), 2u);
  // A single choice is not taken as a list of one: the object is refused even though it would be a
  // valid entry.
  auto bad_sources = read_source_choices_param(Value::parse(R"({"sourceId":"s1","role":"outfit"})"));
  ASSERT_FALSE(bad_sources);
  EXPECT_EQ(bad_sources.error().code, "kiv.yox_production.sources_invalid");
  EXPECT_EQ(detail(bad_sources.error()), "invalid type: map, expected a sequence");
  auto bad_role = read_source_choices_param(Value::parse(R"([["s1","hat"]])"));
  ASSERT_FALSE(bad_role);
  EXPECT_EQ(detail(bad_role.error()), "unknown variant `hat`, expected one of `auto`, `avatar`, `outfit`, `dependency`");

  auto choices = read_material_choices_param(Value::parse(R"({"m2":"s2","m1":"s1"})"));
  ASSERT_TRUE(choices);
  // The input names m2 first, but the map is ordered by key, so m1 comes first when it is walked.
  EXPECT_EQ(*choices, (TextMap{{"m1", "s1"}, {"m2", "s2"}}));
  EXPECT_EQ(choices->begin()->first, "m1");
  EXPECT_TRUE(read_material_choices_param(Value::object()));
  // A wrong value type, a null value, a null param and an array all give the same fixed detail,
  // not the reader's own text. The two param readers refuse the same inputs with different codes
  // and details.
  for (const char* bad : {R"({"m1":3})", R"({"m1":null})", "null", "[]"}) {
    auto r = read_material_choices_param(Value::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "kiv.yox_production.params_invalid");
    EXPECT_EQ(detail(r.error()), "Material choices map material IDs to source IDs.");
    auto e = read_recipe_export_sources_param(Value::parse(bad));
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().code, "kiv.yox_production.recipe_sources_invalid");
    EXPECT_EQ(detail(e.error()), "Expected material source choices.");
  }
  EXPECT_EQ(read_recipe_export_sources_param(Value::parse(R"({"m1":"s1"})"))->at("m1"), "s1");
}

}  // namespace selection_records_test
