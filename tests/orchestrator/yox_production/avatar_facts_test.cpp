// Avatar facts: the strict readers of the bridge's face-tracking
// observation, in object and positional form.
#include "orchestrator/yox_production/face_tracking/avatar_facts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"

namespace avatar_facts_test {

using namespace kiv::orchestrator;
using avatar_facts::Facts;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::set;
using reader_cases::Value;

// What the bridge writes for a project without an owned avatar.
const Value kNoAvatar = Value::parse(R"({"schemaVersion":"0.1","evidence":"unity_source",
  "observedAt":"2026-12-14T10:00:00.1234567Z","state":"no_avatar","runtime":"unknown",
  "builtParameterBudget":"unknown","truncated":false,"manualReplayRequired":false,
  "expressionParametersObserved":false,"sourceSyncedParameterBits":0,"meshes":[],"parameters":[],
  "components":[],"patchMenus":[]})");

// Only the first profile has a matched shape, so the "observed" check can tell its matched list
// from the empty ones of the other two. The cases below reach into this value by index, such as
// /meshes/0/profiles/1, so the order of the profiles matters.
const Value kMesh = Value::parse(R"({"renderer":"Body","blendShapeCount":80,"missingMesh":false,"profiles":[
  {"id":"arkit52-v1","referenceCount":52,"matched":["jawOpen"]},
  {"id":"unified-core12-v1","referenceCount":12,"matched":[]},
  {"id":"sranipal-core12-v1","referenceCount":12,"matched":[]}]})");

const Value kMenu = Value::parse(R"({"id":"aa","sourceId":"s1","scriptPath":"Assets/FT/Patch.cs",
  "menuPath":"Tools/FT/Apply"})");

// Builds on a copy, so kNoAvatar stays as it is for the other cases. Only the state and three
// lists change: components stays empty and sourceSyncedParameterBits stays 0.
Value observed() {
  Value facts = set(kNoAvatar, "/state", "observed");
  facts["meshes"].push_back(kMesh);
  facts["parameters"].push_back("FT/v2/JawOpen");
  facts["patchMenus"].push_back(kMenu);
  return facts;
}

TEST(AvatarFacts, FactsReader) {
  const Value object = observed();
  Value positional = Value::array();
  // The positional form has no keys, so each value is known by its place alone. This works because
  // the members come out in the order they were written, which is also the field order in the
  // unknown-field message below. Sorted keys would put builtParameterBudget first and shift the
  // values into wrong places.
  for (const auto& member : object.items()) positional.push_back(member.value());
  Value thirteen = positional;
  // Index 13 is the last of the fourteen values, patchMenus, so the thirteen left are all in their
  // right places and only the length is wrong.
  thirteen.erase(13);
  // Each row holds a name, the JSON text, the expected error and, for some, a check of the facts
  // that were read. An empty error goes with text that must read. The reader judges shape and
  // integer width, not meaning: 4294967295 is the largest 32-bit value and reads, one more is
  // refused, while 53 references in a profile of 52 still read.
  const std::vector<Case<Facts>> cases = {
      {"no avatar", kNoAvatar.dump(), "",
       [](const Facts& f) {
         EXPECT_EQ(f.state, "no_avatar");
         EXPECT_TRUE(f.meshes.empty());
       }},
      {"observed", observed().dump(), "",
       [](const Facts& f) {
         // A failed ASSERT leaves only this lambda, which is enough to keep the next line from
         // indexing an empty list.
         ASSERT_EQ(f.meshes.size(), 1u);
         EXPECT_EQ(f.meshes[0].profiles[0].matched, std::vector<std::string>{"jawOpen"});
         EXPECT_EQ(f.patch_menus.at(0).menu_path, "Tools/FT/Apply");
       }},
      {"without components", erase(kNoAvatar, "/components").dump(), "missing field `components`"},
      {"a further key", set(kNoAvatar, "/note", 1).dump(),
       "unknown field `note`, expected one of `schemaVersion`, `evidence`, `observedAt`, `state`, `runtime`, "
       "`builtParameterBudget`, `truncated`, `manualReplayRequired`, `expressionParametersObserved`, "
       "`sourceSyncedParameterBits`, `meshes`, `parameters`, `components`, `patchMenus`"},
      {"bits at the 32-bit top", set(kNoAvatar, "/sourceSyncedParameterBits", 4294967295ull).dump(), ""},
      {"bits above 32 bits", set(kNoAvatar, "/sourceSyncedParameterBits", 4294967296ull).dump(),
       "invalid value: integer `4294967296`, expected u32"},
      {"bits past the contract still read", set(kNoAvatar, "/sourceSyncedParameterBits", 65537).dump(), ""},
      {"negative reference count", set(observed(), "/meshes/0/profiles/0/referenceCount", -1).dump(),
       "invalid value: integer `-1`, expected u64"},
      {"reference count past the vocabulary still reads",
       set(observed(), "/meshes/0/profiles/0/referenceCount", 53).dump(), ""},
      {"blend shapes above 32 bits", set(observed(), "/meshes/0/blendShapeCount", 4294967296ull).dump(),
       "invalid value: integer `4294967296`, expected u32"},
      {"null state", set(kNoAvatar, "/state", nullptr).dump(), "invalid type: null, expected a string"},
      {"menu without menuPath", erase(observed(), "/patchMenus/0/menuPath").dump(), "missing field `menuPath`"},
      {"profile with a further key", set(observed(), "/meshes/0/profiles/1/name", "x").dump(),
       "unknown field `name`, expected one of `id`, `referenceCount`, `matched`"},
      {"fourteen values in field order", positional.dump(), "",
       [](const Facts& f) { EXPECT_EQ(f.parameters, std::vector<std::string>{"FT/v2/JawOpen"}); }},
      {"thirteen values", thirteen.dump(), "invalid length 13, expected struct Facts with 14 elements"},
      {"mesh of three values", set(observed(), "/meshes/0", Value::array({"Body", 0, true})).dump(),
       "invalid length 3, expected struct Mesh with 4 elements"},
  };
  reader_cases::run<Facts>(kiv::json::from_text<Facts>, cases);
}

TEST(AvatarFacts, PositionalFormReadsLikeTheObject) {
  const Value object = observed();
  Value positional = Value::array();
  for (const auto& member : object.items()) positional.push_back(member.value());
  // Compares whole Facts values, so two fields swapped between the forms would show even where
  // both reads succeed.
  EXPECT_EQ(kiv::json::from_value<Facts>(positional).value(), kiv::json::from_value<Facts>(object).value());
}

TEST(AvatarFacts, PatchMenuList) {
  Value menus = Value::array({kMenu, set(kMenu, "/id", "bb")});
  auto read = read_face_tracking_menus(menus);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].id, "bb");
  // Writing the menu back must give the very JSON it was read from, so reader and writer have to
  // agree on every key.
  EXPECT_EQ(kiv::json::to_value((*read)[0]), kMenu);
  // One bad menu fails the whole list: the first entry is valid, yet no partial result comes back.
  auto second_fails = read_face_tracking_menus(Value::array({kMenu, erase(kMenu, "/sourceId")}));
  ASSERT_FALSE(second_fails);
  EXPECT_EQ(second_fails.error().message, "missing field `sourceId`");
  // Null is refused and not taken as an empty list.
  EXPECT_FALSE(read_face_tracking_menus(Value(nullptr)));
}

}  // namespace avatar_facts_test
