// Prepared sources, the source snapshot, recorded steps and the optimizer
// state: readers that skip unknown keys, their array lengths, and the
// writers' presence rules.
#include "orchestrator/yox_production/lines/line_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "record_round_trip.hpp"

namespace line_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// Feeds JSON text to the record readers and compares the value or the exact error text, then
// checks the writers byte for byte and by round trips. A row holds a name, the input, the expected
// error and an optional check of the value; an empty error means the input must be accepted. The
// sample objects are valid, and most rows alter one in a single place, so that an error can have
// only one cause. The records can also be read from arrays, where position replaces the key.
const Value kSource = Value::parse(R"({"sourceId":"s1","role":"avatar","name":"Mika 1.2","itemName":"Mika",
  "sha256":"0f3a","assetPaths":["Assets/Mika/Mika.prefab","Assets/Mika/Body.mat"]})");
// The detail is empty but present and endedAt is an explicit null; the rows below set both apart
// from a missing key.
const Value kStep = Value::parse(R"({"key":"materials","name":"Import the selected materials","state":"running",
  "detail":"","startedAt":"2026-03-01T10:00:00.000Z","endedAt":null})");

TEST(LineRecordsReader, PreparedSourceAndSnapshot) {
  // An array needs all six values, in the order sourceId, role, name, itemName, sha256,
  // assetPaths. Five values give an error naming the record and its size, seven give a different
  // one, because the surplus is noticed only after the record has been read.
  const std::vector<Case<PreparedSource>> sources = {
      {"object with a further key", set(kSource, "/extra", Value::parse(R"({"a":{"b":[1]}})")).dump(), "",
       [](const auto& s) {
         EXPECT_EQ(s.role, SourceRole::Avatar);
         EXPECT_EQ(s.sha256, "0f3a");
       }},
      {"keys in another order",
       R"({"assetPaths":[],"sha256":"abc","itemName":"","name":"n","role":{"outfit":null},"sourceId":"s"})", "",
       [](const auto& s) {
         // A role may also be written as an object with the variant as its one key and null as its
         // value. The empty itemName in this row is accepted, while a null one is refused further
         // down.
         EXPECT_EQ(s.role, SourceRole::Outfit);
         EXPECT_EQ(s.item_name, "");
       }},
      {"repeated paths kept", set(kSource, "/assetPaths", Value::parse(R"(["b","a","b"])")).dump(), "",
       [](const auto& s) { EXPECT_EQ(s.asset_paths, (std::vector<std::string>{"b", "a", "b"})); }},
      {"role with a capital", set(kSource, "/role", "Avatar").dump(),
       "unknown variant `Avatar`, expected one of `auto`, `avatar`, `outfit`, `dependency`"},
      {"itemName null", set(kSource, "/itemName", nullptr).dump(), "invalid type: null, expected a string"},
      {"without sha256", erase(kSource, "/sha256").dump(), "missing field `sha256`"},
      {"name twice", repeat_in(kSource, "", R"("name":"Mika 1.2")"), "duplicate field `name`"},
      {"six values", R"(["s1","dependency","n","i","h",[]])", ""},
      {"five values", R"(["s1","dependency","n","i","h"])",
       "invalid length 5, expected struct PreparedSource with 6 elements"},
      {"seven values", R"(["s1","dependency","n","i","h",[],0])", "invalid length 7, expected fewer elements in array"},
  };
  reader_cases::run<PreparedSource>(kiv::json::from_text<PreparedSource>, sources);

  // Both lists are required even when empty. Unknown keys are treated differently by level: the
  // snapshot skips "note", but a choice inside it refuses "x", and that error fails the whole
  // snapshot.
  const std::vector<Case<SourceSnapshot>> snapshots = {
      {"empty lists", R"({"choices":[],"sources":[]})", "", [](const auto& s) { EXPECT_EQ(s, SourceSnapshot{}); }},
      {"array of two empty arrays", "[[],[]]", "", [](const auto& s) { EXPECT_EQ(s, SourceSnapshot{}); }},
      {"choices alone", R"({"choices":[]})", "missing field `sources`"},
      {"unknown key skipped", R"({"choices":[],"sources":[],"note":null})", ""},
      {"a choice with an unknown key fails it", R"({"choices":[{"sourceId":"s","role":"auto","x":1}],"sources":[]})",
       "unknown field `x`, expected `sourceId` or `role`"},
      {"one value", "[[]]", "invalid length 1, expected struct SourceSnapshot with 2 elements"},
  };
  reader_cases::run<SourceSnapshot>(kiv::json::from_text<SourceSnapshot>, snapshots);
}

TEST(LineRecordsReader, StepAndOptimizerState) {
  // The two times are the only optional fields, and they come last. An array may therefore stop
  // after four values, and a fifth is startedAt; three values lack the detail and fail. Key and
  // state are free text, so "interrupted" and "x" pass, unlike a role outside its fixed set.
  const std::vector<Case<ProductionStep>> steps = {
      {"object", kStep.dump(), "", [](const auto& s) { EXPECT_FALSE(s.ended_at); }},
      {"without detail", erase(kStep, "/detail").dump(), "missing field `detail`"},
      {"without times", erase(erase(kStep, "/startedAt"), "/endedAt").dump(), "",
       [](const auto& s) {
         // A missing key and a null give the same empty time.
         EXPECT_FALSE(s.started_at);
         EXPECT_FALSE(s.ended_at);
       }},
      {"words outside the tables", set(set(kStep, "/state", "interrupted"), "/key", "x").dump(), "",
       [](const auto& s) { EXPECT_EQ(s.state, "interrupted"); }},
      {"four values", R"(["k","n","running",""])", "",
       [](const auto& s) { EXPECT_FALSE(s.started_at); }},
      {"five values", R"(["k","n","running","","t"])", "",
       [](const auto& s) { EXPECT_EQ(s.started_at, std::optional<std::string>("t")); }},
      {"three values", R"(["k","n","running"])", "invalid length 3, expected struct ProductionStep with 6 elements"},
      {"seven values", R"(["k","n","s","d",null,null,1])", "invalid length 7, expected fewer elements in array"},
      {"endedAt twice, first null", repeat_in(kStep, "", R"("endedAt":"t")"), "duplicate field `endedAt`"},
      {"startedAt a number", set(kStep, "/startedAt", 5).dump(), "invalid type: integer `5`, expected a string"},
  };
  // Duplicates go by the key, not the value: the sample already has endedAt as null, and a second
  // endedAt is refused instead of filling it in.
  reader_cases::run<ProductionStep>(kiv::json::from_text<ProductionStep>, steps);

  // Only enabled is required, so "[false]" is a full record equal to the default one, while "[]"
  // is too short. The report may be any JSON value and keeps the order of its keys ("b" before
  // "a"); a null report reads as no report.
  const std::vector<Case<OptimizerState>> states = {
      {"enabled only", R"({"enabled":true})", "",
       [](const auto& s) { EXPECT_EQ(s, (OptimizerState{true, std::nullopt, std::nullopt})); }},
      {"report null", R"({"enabled":true,"report":null})", "", [](const auto& s) { EXPECT_FALSE(s.report); }},
      {"report object", R"({"enabled":false,"report":{"b":1,"a":[2]}})", "",
       [](const auto& s) { EXPECT_EQ(kiv::json::write_compact(*s.report), R"({"b":1,"a":[2]})"); }},
      {"report array", R"({"enabled":false,"report":[1,"x"]})", ""},
      {"report number", R"({"enabled":false,"report":7.5})", "",
       [](const auto& s) { EXPECT_EQ(*s.report, Value(7.5)); }},
      {"enabled text", R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"without enabled", R"({"packageVersion":"1.8.0"})", "missing field `enabled`"},
      {"array of false", "[false]", "", [](const auto& s) { EXPECT_EQ(s, OptimizerState{}); }},
      {"array of three", R"([true,"1.8.0",{"x":1}])", "",
       [](const auto& s) { EXPECT_EQ(s.package_version, std::optional<std::string>("1.8.0")); }},
      {"empty array", "[]", "invalid length 0, expected struct OptimizerState with 3 elements"},
      {"four values", "[true,null,null,1]", "invalid length 4, expected fewer elements in array"},
      {"report twice, first null", R"({"enabled":true,"report":null,"report":{}})", "duplicate field `report`"},
  };
  reader_cases::run<OptimizerState>(kiv::json::from_text<OptimizerState>, states);
}

// The writers treat absent values in two ways. The optimizer state leaves out the key, whereas a
// step writes its empty times as null, so a change to either shows in the exact texts below.
TEST(LineRecordsWriter, PresenceAndRoundTrips) {
  EXPECT_EQ(kiv::json::to_compact(OptimizerState{true, std::nullopt, std::nullopt}), R"({"enabled":true})");
  const OptimizerState full{false, "1.8.0", Value::parse(R"({"before":{"bytes":10},"after":[]})")};
  EXPECT_EQ(kiv::json::to_compact(full),
            R"({"enabled":false,"packageVersion":"1.8.0","report":{"before":{"bytes":10},"after":[]}})");
  // Both the full and the shortest form must survive, since they take different paths through the
  // presence rules.
  record_round_trip::expect_round_trips(full);
  record_round_trip::expect_round_trips(OptimizerState{true, std::nullopt, std::nullopt});

  ProductionStep step{"project", "Prepare a managed work project", "running", "", std::nullopt, std::nullopt};
  EXPECT_EQ(kiv::json::to_compact(step),
            R"({"key":"project","name":"Prepare a managed work project","state":"running","detail":"",)"
            R"("startedAt":null,"endedAt":null})");
  record_round_trip::expect_round_trips(step);
  // This step has a start but no end, which the step above, with neither, does not cover.
  record_round_trip::expect_round_trips(*kiv::json::from_value<ProductionStep>(kStep));

  const PreparedSource source = *kiv::json::from_value<PreparedSource>(kSource);
  // Comparing with the sample itself shows that no key is lost, added or renamed between reader
  // and writer.
  EXPECT_EQ(kiv::json::to_value(source), kSource);
  record_round_trip::expect_round_trips(source);
  record_round_trip::expect_round_trips(SourceSnapshot{{{"s1", SourceRole::Avatar}}, {source}});
  // Empty lists are written out because the reader demands both keys; leaving them out would
  // produce text that it refuses.
  EXPECT_EQ(kiv::json::to_compact(SourceSnapshot{}), R"({"choices":[],"sources":[]})");
}

}  // namespace line_records_test
