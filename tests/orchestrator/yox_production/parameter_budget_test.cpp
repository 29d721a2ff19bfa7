// Parameter budget and footprint evidence: the strict readers (widths,
// refused keys, array lengths) and the contract a bridge receipt's budget
// must keep.
#include "orchestrator/yox_production/analyses/parameter_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "orchestrator/yox_production/analyses/candidate_footprint.hpp"
#include "record_round_trip.hpp"

namespace parameter_budget_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::kRaw;
using reader_cases::set;
using reader_cases::Value;
using reader_cases::with_raw;

// Base record for the entry cases: each one changes or removes a single member of this text, so a
// refusal points at that member. Changing a value here also changes what the "object" and "array"
// rows must expect.
const Value kEntry = Value::parse(R"({"name":"Smile","bits":1,"unique":false})");
// The entry under expressionParameters is an object and the one under maComponents is an array, so
// reading this text once covers both spellings of an entry in nested positions.
const Value kBudget = Value::parse(R"({"expressionParametersObserved":true,
  "expressionParameters":[{"name":"Smile","bits":1,"unique":false}],
  "maComponents":[{"path":"","parameters":[["Hat",8,true]]}],
  "unresolvedPrefixConfigs":2,"truncated":false})");
// textureBytes is 5000000000, above the 32-bit maximum of 4294967295, so a reader that narrowed
// the field would already fail the plain "object" case.
const Value kFootprint = Value::parse(R"({"triangles":70000,"materialSlots":12,"meshes":5,"skinnedMeshes":4,
  "textureBytes":5000000000,"textureComplete":true,"meshBytes":123456,"meshComplete":true,
  "physBones":10,"physBonesKnown":true})");

TEST(ParameterBudgetRecords, EntryAndComponentReaders) {
  // The reader checks the width of bits and not its meaning: 0 and 255 read here, while the
  // contract test below refuses 0. 256 and -1 fall outside u8. For 8.0 and 8e0 a marker is set
  // first and then replaced by the raw literal, because dumping a parsed number would lose the
  // spelling; both are reported as `8.0`. The array form must have exactly three values, and too
  // few and too many give different messages.
  const std::vector<Case<ParameterEntry>> entries = {
      {"object", kEntry.dump(), "", [](const auto& e) { EXPECT_EQ(e, (ParameterEntry{"Smile", 1, false})); }},
      {"array", R"(["Smile",1,false])", "", [](const auto& e) { EXPECT_EQ(e, (ParameterEntry{"Smile", 1, false})); }},
      {"bits 0 reads", set(kEntry, "/bits", 0).dump(), ""},
      {"bits 255", set(kEntry, "/bits", 255).dump(), "", [](const auto& e) { EXPECT_EQ(e.bits, 255); }},
      {"bits 256", set(kEntry, "/bits", 256).dump(), "invalid value: integer `256`, expected u8"},
      {"bits -1", set(kEntry, "/bits", -1).dump(), "invalid value: integer `-1`, expected u8"},
      {"bits 8.0", with_raw(set(kEntry, "/bits", kRaw.substr(1, 5)), "8.0"),
       "invalid type: floating point `8.0`, expected u8"},
      {"bits 8e0", with_raw(set(kEntry, "/bits", kRaw.substr(1, 5)), "8e0"),
       "invalid type: floating point `8.0`, expected u8"},
      {"bits text", set(kEntry, "/bits", "8").dump(), "invalid type: string \"8\", expected u8"},
      {"unique null", set(kEntry, "/unique", nullptr).dump(), "invalid type: null, expected a boolean"},
      {"extra key", set(kEntry, "/extra", 1).dump(), "unknown field `extra`, expected one of `name`, `bits`, `unique`"},
      {"without bits", erase(kEntry, "/bits").dump(), "missing field `bits`"},
      {"two values", R"(["Smile",1])", "invalid length 2, expected struct ParameterEntry with 3 elements"},
      {"four values", R"(["Smile",1,false,0])", "invalid length 4, expected fewer elements in array"},
      {"repeated", reader_cases::repeat_in(kEntry, "", R"("name":"Smile")"), "duplicate field `name`"},
  };
  // The cases go in as text and not as parsed values, since a repeated key or the spelling of a
  // number no longer exists once the text has become a Value.
  reader_cases::run<ParameterEntry>(kiv::json::from_text<ParameterEntry>, entries);

  // A list must be present as a sequence: null is refused and not taken as an empty list. With two
  // fields the unknown-key message reads "`path` or `parameters`", where the three fields of an
  // entry give "one of".
  const std::vector<Case<ParameterComponent>> components = {
      {"root path, no parameters", R"({"path":"","parameters":[]})", "",
       [](const auto& c) { EXPECT_EQ(c, ParameterComponent{}); }},
      {"parameters null", R"({"path":"","parameters":null})", "invalid type: null, expected a sequence"},
      {"extra key", R"({"path":"","parameters":[],"x":[]})",
       "unknown field `x`, expected `path` or `parameters`"},
      {"one value", R"([""])", "invalid length 1, expected struct ParameterComponent with 2 elements"},
      {"a text", R"("Body")", "invalid type: string \"Body\", expected struct ParameterComponent"},
  };
  reader_cases::run<ParameterComponent>(kiv::json::from_text<ParameterComponent>, components);
}

TEST(ParameterBudgetRecords, BudgetReader) {
  // 300 entries is more than the 256 the contract allows. The read must still succeed, which keeps
  // the count limit in check_parameter_budget_evidence and out of the reader.
  std::vector<Value> many;
  for (int i = 0; i < 300; ++i) many.push_back(kEntry);
  // When two members are missing, the error names the one declared first: without
  // expressionParameters and truncated it is expressionParameters. `unique` is a valid key of an
  // entry but still unknown at this level. The last row's pointer ends in 0/1, the second value of
  // the array ["Hat",8,true], so it puts 256 into bits and shows that a nested error comes out
  // with its own message.
  const std::vector<Case<ParameterBudget>> cases = {
      {"object", kBudget.dump(), "",
       [](const auto& b) {
         // at() throws on an empty list, so a reader that dropped the component or its parameter
         // fails the test instead of reading past the end.
         EXPECT_EQ(b.ma_components.at(0).parameters.at(0), (ParameterEntry{"Hat", 8, true}));
         EXPECT_EQ(b.unresolved_prefix_configs, 2u);
       }},
      {"300 parameters read", set(kBudget, "/expressionParameters", many).dump(), "",
       [](const auto& b) { EXPECT_EQ(b.expression_parameters.size(), 300u); }},
      {"array of five", R"([false,[],[],0,true])", "", [](const auto& b) { EXPECT_TRUE(b.truncated); }},
      {"array of four", R"([false,[],[],0])", "invalid length 4, expected struct ParameterBudget with 5 elements"},
      {"without truncated", erase(kBudget, "/truncated").dump(), "missing field `truncated`"},
      {"without the list and truncated", erase(erase(kBudget, "/truncated"), "/expressionParameters").dump(),
       "missing field `expressionParameters`"},
      {"list null", set(kBudget, "/expressionParameters", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"u32 max", set(kBudget, "/unresolvedPrefixConfigs", 4294967295u).dump(), ""},
      {"u32 max + 1", set(kBudget, "/unresolvedPrefixConfigs", 4294967296u).dump(),
       "invalid value: integer `4294967296`, expected u32"},
      {"extra key", set(kBudget, "/unique", true).dump(),
       "unknown field `unique`, expected one of `expressionParametersObserved`, `expressionParameters`, "
       "`maComponents`, `unresolvedPrefixConfigs`, `truncated`"},
      {"bad nested entry", set(kBudget, "/maComponents/0/parameters/0/1", 256).dump(),
       "invalid value: integer `256`, expected u8"},
  };
  reader_cases::run<ParameterBudget>(kiv::json::from_text<ParameterBudget>, cases);
}

TEST(CandidateFootprintRecord, Reader) {
  // Widths differ by field: triangles goes up to 18446744073709551615, while materialSlots stops
  // at 4294967295. One above the u64 maximum has to be inserted as raw text because no integer
  // type used here can hold it. A 0 is not accepted for a boolean. In the array form position
  // decides the meaning, so the tenth value, false, lands in phys_bones_known.
  const std::vector<Case<CandidateFootprint>> cases = {
      {"object", kFootprint.dump(), "", [](const auto& f) { EXPECT_EQ(f.texture_bytes, 5000000000u); }},
      {"u64 max", set(kFootprint, "/triangles", 18446744073709551615u).dump(), "",
       [](const auto& f) { EXPECT_EQ(f.triangles, 18446744073709551615u); }},
      {"u64 max + 1", with_raw(set(kFootprint, "/meshBytes", kRaw.substr(1, 5)), "18446744073709551616"), "*"},
      {"u32 max", set(kFootprint, "/meshes", 4294967295u).dump(), ""},
      {"u32 max + 1", set(kFootprint, "/materialSlots", 4294967296u).dump(),
       "invalid value: integer `4294967296`, expected u32"},
      {"physBones -1", set(kFootprint, "/physBones", -1).dump(), "invalid value: integer `-1`, expected u32"},
      {"fraction", set(kFootprint, "/triangles", 1.5).dump(), "invalid type: floating point `1.5`, expected u64"},
      {"boolean as number", set(kFootprint, "/meshComplete", 0).dump(), "invalid type: integer `0`, expected a boolean"},
      {"without materialSlots and meshes", erase(erase(kFootprint, "/meshes"), "/materialSlots").dump(),
       "missing field `materialSlots`"},
      {"extra key", set(kFootprint, "/note", "x").dump(),
       "unknown field `note`, expected one of `triangles`, `materialSlots`, `meshes`, `skinnedMeshes`, "
       "`textureBytes`, `textureComplete`, `meshBytes`, `meshComplete`, `physBones`, `physBonesKnown`"},
      {"nine values", "[1,2,3,4,5,true,6,true,7]", "invalid length 9, expected struct CandidateFootprint with 10 elements"},
      {"ten values", "[1,2,3,4,5,true,6,true,7,false]", "",
       [](const auto& f) { EXPECT_FALSE(f.phys_bones_known); }},
      {"eleven values", "[1,2,3,4,5,true,6,true,7,false,0]", "invalid length 11, expected fewer elements in array"},
      {"null", "null", "invalid type: null, expected struct CandidateFootprint"},
  };
  reader_cases::run<CandidateFootprint>(kiv::json::from_text<CandidateFootprint>, cases);
}

TEST(ParameterBudgetRecords, WritersAndRoundTrips) {
  // An outfit without parameters components: every key, empty arrays kept.
  EXPECT_EQ(kiv::json::to_compact(ParameterBudget{true, {}, {}, 0, false}),
            R"({"expressionParametersObserved":true,"expressionParameters":[],"maComponents":[],)"
            R"("unresolvedPrefixConfigs":0,"truncated":false})");
  // The result is dereferenced directly, so kBudget must remain a text the reader accepts.
  const ParameterBudget budget = *kiv::json::from_value<ParameterBudget>(kBudget);
  record_round_trip::expect_round_trips(budget);
  // The path of a root component has to be written out even though it is empty. If the writer left
  // it out, the lookup would give null, which does not equal a string.
  EXPECT_EQ(kiv::json::to_value(budget)["maComponents"][0]["path"], "");
  CandidateFootprint footprint = *kiv::json::from_value<CandidateFootprint>(kFootprint);
  // The u64 maximum is above the signed 64-bit range and has no exact double, so a writer or
  // reader that passed through either type would change it.
  footprint.mesh_bytes = 18446744073709551615u;
  record_round_trip::expect_round_trips(footprint);
  // The comma after the digits makes the search match the whole number and not just its beginning.
  EXPECT_NE(kiv::json::to_compact(footprint).find(R"("meshBytes":18446744073709551615,)"), std::string::npos);
}

// Most limits are tested as a pair, the last accepted value and the first refused one, such as 256
// and 257 parameters or 4096 and 4097 prefixes. Moving a limit means changing both rows.
TEST(ParameterBudgetContract, Bounds) {
  const ParameterEntry ok_entry{"Smile", 1, false};
  // The n entries are identical copies. As 256 of them are accepted, the check does not refuse
  // repeated names.
  auto entries = [&](std::size_t n) { return std::vector<ParameterEntry>(n, ok_entry); };
  // The rest of the budget is kept within the contract, so the outcome depends on the entry alone.
  auto with_entry = [&](ParameterEntry e) { return ParameterBudget{true, {e}, {}, 0, false}; };
  auto with_component = [&](ParameterComponent c) { return ParameterBudget{true, {}, {c}, 0, false}; };
  struct Bound {
    const char* name;
    ParameterBudget budget;
    bool within;
  };
  // The name limit counts code points, not bytes: 128 times "a" plus 128 three-byte characters is
  // 512 bytes but 256 code points, and it passes. Control characters are refused, including
  // U+0085, encoded as C2 85, while U+00A0, encoded as C2 A0, is allowed. An unobserved budget may
  // be marked truncated but may not carry parameters. Entries inside components follow the same
  // rule for bits.
  const std::vector<Bound> bounds = {
      {"outfit without components", ParameterBudget{true, {}, {}, 0, false}, true},
      {"avatar unobserved and empty", ParameterBudget{false, {}, {}, 0, true}, true},
      {"unobserved with parameters", ParameterBudget{false, entries(1), {}, 0, false}, false},
      {"256 parameters", ParameterBudget{true, entries(256), {}, 0, false}, true},
      {"257 parameters", ParameterBudget{true, entries(257), {}, 0, false}, false},
      {"bits 8", with_entry({"Hue", 8, false}), true},
      {"bits 2", with_entry({"Hue", 2, false}), false},
      {"bits 0", with_entry({"Hue", 0, false}), false},
      {"empty name", with_entry({"", 1, false}), false},
      {"256 code points", with_entry({std::string(128, 'a') + [] { std::string s; for (int i = 0; i < 128; ++i) s += "\xE3\x81\x82"; return s; }(), 1, false}), true},
      {"257 characters", with_entry({std::string(257, 'a'), 1, false}), false},
      {"tab in a name", with_entry({"a\tb", 1, false}), false},
      {"DEL in a name", with_entry({"a\x7f", 1, false}), false},
      {"C1 control in a name", with_entry({"a\xC2\x85", 1, false}), false},
      {"U+00A0 in a name", with_entry({"a\xC2\xA0", 1, true}), true},
      {"root component", with_component({"", entries(256)}), true},
      {"257 component parameters", with_component({"", entries(257)}), false},
      {"component entry bits 2", with_component({"Hat", {{"x", 2, false}}}), false},
      {"path 1024", with_component({std::string(1024, 'p'), {}}), true},
      {"path 1025", with_component({std::string(1025, 'p'), {}}), false},
      {"newline in a path", with_component({"Armature/\nHat", {}}), false},
      {"64 components", ParameterBudget{true, {}, std::vector<ParameterComponent>(64), 0, false}, true},
      {"65 components", ParameterBudget{true, {}, std::vector<ParameterComponent>(65), 0, false}, false},
      {"4096 prefixes", ParameterBudget{true, {}, {}, 4096, false}, true},
      {"4097 prefixes", ParameterBudget{true, {}, {}, 4097, false}, false},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.name);
    // The row's name is added to failures until the end of this iteration; without it a failure
    // would not tell which budget was at fault.
    auto r = check_parameter_budget_evidence(b.budget);
    EXPECT_EQ(r.has_value(), b.within);
    if (!r) {
      // The refusals share one code and one detail text, so the error does not say which limit was
      // broken. A new refused row should therefore break a single limit, or it may pass for the
      // wrong reason.
      EXPECT_EQ(r.error().code, "kiv.yox_production.receipt_invalid");
      EXPECT_EQ(std::get<std::string>(r.error().params->at("detail")),
                "Parameter budget evidence exceeds its contract.");
    }
  }
}

}  // namespace parameter_budget_test
