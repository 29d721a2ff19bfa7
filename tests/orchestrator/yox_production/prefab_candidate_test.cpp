// Prefab candidates: eight required values, five optional ones that read
// null or a short array as none and are left out when absent, skipped
// unknown keys, and the budget check over a receipt's candidates.
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "record_round_trip.hpp"

namespace prefab_candidate_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::kRaw;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;
using reader_cases::with_raw;

// Holds just the eight required keys. The cases add optional ones with set(), so an optional value
// found in a result comes from the case itself.
const Value kCandidate = Value::parse(R"({"sourceId":"s1","path":"Assets/Mika/Mika.prefab","name":"Mika",
  "isAvatar":true,"hasSkinnedMesh":true,"hasMergeArmature":false,"hasMissingScripts":false,
  "humanoidBones":["Hips","Spine","Head"]})");
// All ten keys are present, since a footprint has no optional ones. Unlike the candidate around
// it, it also refuses unknown keys.
const Value kFootprint = Value::parse(R"({"triangles":70000,"materialSlots":12,"meshes":5,"skinnedMeshes":4,
  "textureBytes":50000000,"textureComplete":true,"meshBytes":123456,"meshComplete":true,
  "physBones":10,"physBonesKnown":true})");
// The required values in their array order, without brackets, so that a case can append optional
// values by position: preview, parameterBudget, prefabGuid, objectPaths, footprint.
const std::string kEight = R"("s","p","n",false,true,false,false,[])";

// Asks whether the values are present, not whether they are empty: an object path list with no
// entries still counts as present.
bool no_optionals(const PrefabCandidate& c) {
  return !c.preview && !c.parameter_budget && !c.prefab_guid && !c.object_paths && !c.footprint;
}

TEST(PrefabCandidateReader, ReaderRules) {
  // Each case gives a name, the input text, the expected error (empty when the text must read) and
  // sometimes a check of the record. A null counts as a first sight of its key, so null followed
  // by text is a duplicate. with_raw puts the number in as literal text, because dumping a parsed
  // value would not keep the spelling 2e0. In array form 8 to 13 values are accepted: 7 lacks a
  // required one and 14 has one too many.
  const std::vector<Case<PrefabCandidate>> cases = {
      {"eight keys", kCandidate.dump(), "", [](const auto& c) { EXPECT_TRUE(no_optionals(c)); }},
      {"unknown keys skipped", set(set(kCandidate, "/flag", true), "/label", Value::parse(R"({"a":[1]})")).dump(), ""},
      {"optionals null", set(set(set(set(set(kCandidate, "/preview", nullptr), "/parameterBudget", nullptr),
                                         "/prefabGuid", nullptr), "/objectPaths", nullptr), "/footprint", nullptr)
                             .dump(),
       "", [](const auto& c) { EXPECT_TRUE(no_optionals(c)); }},
      {"preview null then text", repeat_in(set(kCandidate, "/preview", nullptr), "", R"("preview":"p.png")"),
       "duplicate field `preview`"},
      {"humanoidBones empty", set(kCandidate, "/humanoidBones", Value::array()).dump(), ""},
      {"humanoidBones null", set(kCandidate, "/humanoidBones", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"without humanoidBones", erase(kCandidate, "/humanoidBones").dump(), "missing field `humanoidBones`"},
      {"objectPaths empty", set(kCandidate, "/objectPaths", Value::array()).dump(), "",
       [](const auto& c) { EXPECT_EQ(c.object_paths, std::optional<std::vector<std::string>>(std::vector<std::string>{})); }},
      {"isAvatar text", set(kCandidate, "/isAvatar", "true").dump(), "invalid type: string \"true\", expected a boolean"},
      {"isAvatar 1", set(kCandidate, "/isAvatar", 1).dump(), "invalid type: integer `1`, expected a boolean"},
      {"footprint", set(kCandidate, "/footprint", kFootprint).dump(), "",
       [](const auto& c) { EXPECT_TRUE(c.footprint->phys_bones_known); }},
      {"footprint without physBonesKnown", set(kCandidate, "/footprint", erase(kFootprint, "/physBonesKnown")).dump(),
       "missing field `physBonesKnown`"},
      {"footprint with an eleventh key", set(kCandidate, "/footprint", set(kFootprint, "/extra", 0)).dump(),
       "unknown field `extra`, expected one of `triangles`, `materialSlots`, `meshes`, `skinnedMeshes`, "
       "`textureBytes`, `textureComplete`, `meshBytes`, `meshComplete`, `physBones`, `physBonesKnown`"},
      {"materialSlots u32 max", set(kCandidate, "/footprint", set(kFootprint, "/materialSlots", 4294967295u)).dump(), ""},
      {"materialSlots u32 max + 1", set(kCandidate, "/footprint", set(kFootprint, "/materialSlots", 4294967296u)).dump(),
       "invalid value: integer `4294967296`, expected u32"},
      {"triangles u64 max", set(kCandidate, "/footprint", set(kFootprint, "/triangles", 18446744073709551615u)).dump(), ""},
      {"meshBytes -1", set(kCandidate, "/footprint", set(kFootprint, "/meshBytes", -1)).dump(),
       "invalid value: integer `-1`, expected u64"},
      {"physBones 2.0",
       with_raw(set(kCandidate, "/footprint", set(kFootprint, "/physBones", kRaw.substr(1, 5))), "2.0"),
       "invalid type: floating point `2.0`, expected u32"},
      {"physBones 2e0",
       with_raw(set(kCandidate, "/footprint", set(kFootprint, "/physBones", kRaw.substr(1, 5))), "2e0"),
       "invalid type: floating point `2.0`, expected u32"},
      {"parameterBudget read strictly",
       set(kCandidate, "/parameterBudget", Value::parse("[true,[],[],0,false,1]")).dump(),
       "invalid length 6, expected fewer elements in array"},
      {"eight values", "[" + kEight + "]", "", [](const auto& c) { EXPECT_TRUE(no_optionals(c)); }},
      {"seven values", R"(["s","p","n",false,true,false,false])",
       "invalid length 7, expected struct PrefabCandidate with 13 elements"},
      {"nine values", "[" + kEight + R"(,"p.png"])", "",
       [](const auto& c) { EXPECT_EQ(c.preview, std::optional<std::string>("p.png")); }},
      {"thirteen values", "[" + kEight + R"(,null,[true,[],[],0,false],"guid",["","Body"],)" +
                              "[1,2,3,4,5,true,6,true,7,false]]",
       "", [](const auto& c) {
         // The null in ninth place reads as no preview while still holding its position, so the
         // values after it land in their own fields.
         EXPECT_FALSE(c.preview);
         EXPECT_EQ(c.prefab_guid, std::optional<std::string>("guid"));
         // The nested footprint is an array too, and meshes is its third value, hence 3.
         EXPECT_EQ(c.footprint->meshes, 3u);
       }},
      {"fourteen values", "[" + kEight + ",null,null,null,null,null,0]",
       "invalid length 14, expected fewer elements in array"},
      {"repeated path", repeat_in(kCandidate, "", R"("path":"x")"), "duplicate field `path`"},
  };
  // The reader is passed in as a function, so the table covers parsing from text; the tests below
  // read from a Value.
  reader_cases::run<PrefabCandidate>(kiv::json::from_text<PrefabCandidate>, cases);
}

TEST(PrefabCandidateWriter, PresenceAndRoundTrips) {
  // Dereferenced without a check because the first reader case already shows that this input
  // reads.
  PrefabCandidate candidate = *kiv::json::from_value<PrefabCandidate>(kCandidate);
  // Absent optional values are left out, not written as null; otherwise the output would have more
  // members than the input.
  EXPECT_EQ(kiv::json::to_value(candidate), kCandidate);
  record_round_trip::expect_round_trips(candidate);

  // A footprint but no budget: "footprint" last, no "parameterBudget".
  candidate.footprint = *kiv::json::from_value<CandidateFootprint>(kFootprint);
  const Value with_footprint = kiv::json::to_value(candidate);
  // The eight required members plus the footprint. The count would also reveal an absent value
  // written as null.
  ASSERT_EQ(with_footprint.size(), 9u);
  std::string last;
  // Runs through all members and keeps the last key it saw, which is the last one written as long
  // as Value preserves order.
  for (auto it = with_footprint.begin(); it != with_footprint.end(); ++it) last = it.key();
  EXPECT_EQ(last, "footprint");
  EXPECT_FALSE(with_footprint.contains("parameterBudget"));

  // The footprint set above stays on the candidate, so with these four additions all five optional
  // values are present.
  candidate.preview = ".kiv/previews/cmd-1/mika.png";
  candidate.parameter_budget = ParameterBudget{true, {{"Smile", 1, false}}, {}, 0, false};
  candidate.prefab_guid = "0123456789abcdef0123456789abcdef";
  candidate.object_paths = std::vector<std::string>{"", "Body", "Armature/Hips#2"};
  const Value full = kiv::json::to_value(candidate);
  std::vector<std::string> keys;
  for (auto it = full.begin(); it != full.end(); ++it) keys.push_back(it.key());
  // The order matches the positions of the array form, with the optional members after the
  // required ones. A new field in the middle would therefore shift the array form as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"sourceId", "path", "name", "isAvatar", "hasSkinnedMesh",
                                            "hasMergeArmature", "hasMissingScripts", "humanoidBones", "preview",
                                            "parameterBudget", "prefabGuid", "objectPaths", "footprint"}));
  // The earlier round trip had no optional values; this one covers them all, including an empty
  // text among the object paths.
  record_round_trip::expect_round_trips(candidate);
}

TEST(PrefabCandidateBudgetCheck, FirstCandidateOutsideTheContractFails) {
  PrefabCandidate plain = *kiv::json::from_value<PrefabCandidate>(kCandidate);
  PrefabCandidate within = plain;
  // A budget that is marked as truncated still passes, so the check is about the range of the
  // values and not about completeness.
  within.parameter_budget = ParameterBudget{true, {{"Smile", 8, false}}, {}, 4096, true};
  PrefabCandidate outside = plain;
  // A size of 2 is the offending value, since a VRChat parameter takes 1 bit or 8 bits.
  outside.parameter_budget = ParameterBudget{true, {{"Smile", 2, false}}, {}, 0, false};
  EXPECT_TRUE(check_parameter_budget_evidence(std::vector<PrefabCandidate>{}));
  // `plain` has no budget at all, and that is not an error: there is no evidence to check.
  EXPECT_TRUE(check_parameter_budget_evidence(std::vector<PrefabCandidate>{plain, within}));
  // The bad candidate stands last, so the check must go on past one without a budget and one with
  // a valid budget.
  auto r = check_parameter_budget_evidence(std::vector<PrefabCandidate>{plain, within, outside});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "kiv.yox_production.receipt_invalid");
  // std::get throws if the detail is not held as text, so this line also checks its type.
  EXPECT_EQ(std::get<std::string>(r.error().params->at("detail")), "Parameter budget evidence exceeds its contract.");
}

}  // namespace prefab_candidate_test
