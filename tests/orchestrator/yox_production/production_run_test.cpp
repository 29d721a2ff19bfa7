// The production line document: the reader's object and array forms (required
// keys, defaults, refused repeats, skipped keys, nesting), the writer's exact
// key sets and order, the golden file and the trimmed line snapshot.
#include "orchestrator/yox_production/lines/production_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "production_run_fixtures.hpp"
#include "record_round_trip.hpp"
#include "support/temp_dir.hpp"
#include "support/build_paths.hpp"

namespace production_run_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// Checks that a production line survives the way from record to text and back, and that malformed
// documents are refused with exact messages. Most reader cases start from a minimal valid object
// or from the full line's array and change one thing, so a failure points at that change. The
// writer tests compare key lists in order and whole golden documents, since the text must be the
// same on each save. The last tests cover the digest over compact JSON and the shortened snapshot
// of a line.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The thirteen required keys, nothing else.
const Value kRequired = Value::parse(R"({"schemaVersion":"0.1","runId":"n3-1","phase":"ready","taskId":"",
  "editor":{"path":"p","version":"v"},"projectRoot":"r","choices":[],"sources":[],"prefabs":[],
  "projectFingerprint":"","unityFingerprint":"","steps":[],"result":null})");

// The array form of a line with every member present.
Value full_array() {
  // Positions come from the order in which the writer emits the members. This works only because
  // the full line leaves none out; a skipped member would move each later value one place forward.
  Value array = Value::array();
  const Value object = kiv::json::to_value(production_run_fixtures::full_line());
  for (const auto& member : object) array.push_back(member);
  return array;
}

// Here n must not exceed the forty values of the full array, or the start of the erased range
// would lie past its end.
Value first_values(std::size_t n) {
  Value array = full_array();
  array.erase(array.begin() + static_cast<std::ptrdiff_t>(n), array.end());
  return array;
}

// A depth of 3 gives [[[]]]. A depth of 0 gives an empty text, which is not JSON.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An expected text of "" stands for a document that reads. Missing keys are reported in the order
// of the record, so a line without steps and runId names runId. A known key may not repeat, even
// with the same value or null, while unknown keys may, and in a map the later value wins. Only the
// optional members accept null; lists and maps do not, even those that may be absent.
TEST(ProductionRunReader, ObjectForm) {
  const std::vector<Case<ProductionRun>> cases = {
      {"the thirteen required keys", kRequired.dump(), "",
       [](const ProductionRun& r) {
         EXPECT_EQ(r.created_at, "");
         EXPECT_EQ(r.revision, 0U);
         EXPECT_FALSE(r.completed_at || r.selection || r.confirmed_digest || r.snapshot_id || r.recipe_id ||
                      r.error || r.recovery || r.editor_close || r.optimizer || r.recipe_adjustments);
         EXPECT_TRUE(r.revisions.empty() && r.package_pins.empty() && r.recipe_materials.empty());
         EXPECT_TRUE(r.result.is_null());
       }},
      {"without runId and steps", erase(erase(kRequired, "/steps"), "/runId").dump(), "missing field `runId`"},
      {"without result", erase(kRequired, "/result").dump(), "missing field `result`"},
      {"selection null", set(kRequired, "/selection", nullptr).dump(), "",
       [](const ProductionRun& r) { EXPECT_FALSE(r.selection); }},
      {"steps null", set(kRequired, "/steps", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"revisions null", set(kRequired, "/revisions", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"packagePins null", set(kRequired, "/packagePins", nullptr).dump(), "invalid type: null, expected a map"},
      {"a key in other letter case is skipped", set(erase(kRequired, "/runId"), "/RunId", "n3-1").dump(),
       "missing field `runId`"},
      {"repeated equal phase", repeat_in(kRequired, "", R"("phase":"ready")"), "duplicate field `phase`"},
      {"repeated optional, first null", repeat_in(set(kRequired, "/error", nullptr), "", R"("error":null)"),
       "duplicate field `error`"},
      {"repeated runId then garbage", repeat_in(kRequired, "", R"("runId":"n3-1")") + "garbage", "*"},
      {"unknown key repeated, nested", repeat_in(set(kRequired, "/x", Value::parse(nested_arrays(100))), "",
                                                 R"("x":{"y":[{"z":1}]})"),
       ""},
      // Nesting stays bounded under unknown keys too: no document can run
      // the reader out of stack.
      {"unknown key nested beyond the limit", set(kRequired, "/x", Value::parse(nested_arrays(127))).dump(),
       "*"},
      {"repeated map key keeps the later value",
       repeat_in(set(kRequired, "/packagePins", Value::parse(R"({"a":"1"})")), "/packagePins", R"("a":"2")"), "",
       [](const ProductionRun& r) { EXPECT_EQ(r.package_pins.at("a"), "2"); }},
      {"map value a number", set(kRequired, "/packagePins", Value::parse(R"({"a":1})")).dump(),
       "invalid type: integer `1`, expected a string"},
      {"revision 5", set(kRequired, "/revision", 5).dump(), "",
       [](const ProductionRun& r) { EXPECT_EQ(r.revision, 5U); }},
      {"revision -1", set(kRequired, "/revision", -1).dump(), "invalid value: integer `-1`, expected u64"},
      {"revision 1.5", set(kRequired, "/revision", 1.5).dump(), "invalid type: floating point `1.5`, expected u64"},
      {"revision 1e3", reader_cases::with_raw(set(kRequired, "/revision", std::string(reader_cases::kRawMarker)), "1e3"),
       "invalid type: floating point `1000.0`, expected u64"},
      {"revision as text", set(kRequired, "/revision", "5").dump(), "invalid type: string \"5\", expected u64"},
      {"a bad revision entry fails the line", set(kRequired, "/revisions", Value::array({Value::object()})).dump(),
       "missing field `id`"},
      {"result nested 126 deep inside the line", set(kRequired, "/result", Value::parse(nested_arrays(126))).dump(),
       ""},
      {"result nested 127 deep inside the line", set(kRequired, "/result", Value::parse(nested_arrays(127))).dump(),
       "*"},
  };
  // The nesting limit counts the line itself: 126 arrays inside it make 127 levels and read, 127
  // arrays make 128 and are refused. The same bound holds for a known key such as result and for
  // an unknown one.
  reader_cases::run<ProductionRun>(decode_run_document, cases);

  auto empty = decode_run_document("{}");
  ASSERT_FALSE(empty);
  // schemaVersion is the first required key, so it is the one named. Column 2 is the closing
  // brace, where the reader learns that no more keys follow.
  EXPECT_EQ(empty.error(), "missing field `schemaVersion` at line 1 column 2");

  // The same members in another order give the same record.
  Value reversed = Value::object();
  const Value full = kiv::json::to_value(production_run_fixtures::full_line());
  // Walking backwards puts the last member first, so the reader cannot lean on the order of the
  // writer.
  for (auto it = full.rbegin(); it != full.rend(); ++it) reversed[it.key()] = it.value();
  auto read = decode_run_document(reversed.dump());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, production_run_fixtures::full_line());
}

// In the array form the position decides the member. Only the last two, editorClose and optimizer,
// may be cut off: 38 values read, 37 do not. The length in the message is the first position that
// cannot be filled. With twenty values, positions 20 to 34 take defaults and the reader stops at
// 35, the result, hence "invalid length 35". A null at position 35 is a value and reads.
TEST(ProductionRunReader, ArrayFormAndDocument) {
  const std::vector<Case<ProductionRun>> cases = {
      {"forty values", full_array().dump(), "",
       [](const ProductionRun& r) { EXPECT_EQ(r, production_run_fixtures::full_line()); }},
      {"thirty-eight values", first_values(38).dump(), "",
       [](const ProductionRun& r) {
         EXPECT_FALSE(r.editor_close);
         EXPECT_FALSE(r.optimizer);
         EXPECT_EQ(r.recovery, "restored");
       }},
      {"thirty-nine values", first_values(39).dump(), "", [](const ProductionRun& r) { EXPECT_FALSE(r.optimizer); }},
      {"thirty-seven values", first_values(37).dump(),
       "invalid length 37, expected struct ProductionRun with 40 elements"},
      {"forty-one values", set(full_array(), "/40", 1).dump(), "invalid length 41, expected fewer elements in array"},
      {"twenty values", first_values(20).dump(), "invalid length 35, expected struct ProductionRun with 40 elements"},
      {"position 3 at the largest count", set(full_array(), "/3", 18446744073709551615ULL).dump(), ""},
      {"position 3 -1", set(full_array(), "/3", -1).dump(), "invalid value: integer `-1`, expected u64"},
      {"position 3 1.5", set(full_array(), "/3", 1.5).dump(), "invalid type: floating point `1.5`, expected u64"},
      {"position 3 1e3", reader_cases::with_raw(set(full_array(), "/3", std::string(reader_cases::kRawMarker)), "1e3"),
       "invalid type: floating point `1000.0`, expected u64"},
      {"position 15 null", set(full_array(), "/15", nullptr).dump(), "",
       [](const ProductionRun& r) { EXPECT_FALSE(r.selection); }},
      {"position 35 null", set(full_array(), "/35", nullptr).dump(), "",
       [](const ProductionRun& r) { EXPECT_TRUE(r.result.is_null()); }},
      {"position 9 null", set(full_array(), "/9", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"position 29 repeated key", repeat_in(set(full_array(), "/29", Value::parse(R"({"a":"1"})")), "/29",
                                             R"("a":"2")"),
       "", [](const ProductionRun& r) { EXPECT_EQ(r.package_pins.at("a"), "2"); }},
      {"126 nested arrays at position 35", set(full_array(), "/35", Value::parse(nested_arrays(126))).dump(), ""},
      {"127 nested arrays at position 35", set(full_array(), "/35", Value::parse(nested_arrays(127))).dump(), "*"},
      {"followed by a line feed", kRequired.dump() + "\n", ""},
      {"white space first", " \n\t" + kRequired.dump(), ""},
      {"followed by a second value", kRequired.dump() + "\n{}", "*"},
      {"empty", "", "*"},
      {"null", "null", "invalid type: null, expected struct ProductionRun"},
      {"a number", "12", "invalid type: integer `12`, expected struct ProductionRun"},
      {"a text", R"("line")", "invalid type: string \"line\", expected struct ProductionRun"},
  };
  // The later cases concern the text around the value: white space before it and a line feed after
  // it are accepted, a second value is not.
  reader_cases::run<ProductionRun>(decode_run_document, cases);
}

// Empty members are written in two ways. Some, such as selection and error, are kept as null, so
// that a new line has 25 keys; the remaining 15 are left out until they hold something.
TEST(ProductionRunWriter, NewLineAndFullLine) {
  const Value line = kiv::json::to_value(production_run_fixtures::new_line());
  EXPECT_EQ(keys_of(line),
            (std::vector<std::string>{"schemaVersion", "createdAt", "completedAt", "revision", "runId", "phase",
                                      "taskId", "editor", "projectRoot", "choices", "sources", "prefabs",
                                      "projectFingerprint", "unityFingerprint", "steps", "selection",
                                      "confirmedDigest", "snapshotId", "snapshotSelection", "recipeId",
                                      "packagePins", "recipeSourceHashes", "result", "error", "recovery"}));
  for (const char* key : {"completedAt", "selection", "confirmedDigest", "snapshotId", "snapshotSelection",
                          "recipeId", "result", "error", "recovery"}) {
    EXPECT_TRUE(line[key].is_null()) << key;
  }
  EXPECT_EQ(line["packagePins"], Value::object());
  EXPECT_EQ(line["steps"], Value::array());

  ProductionRun some = production_run_fixtures::new_line();
  some.revisions = {production_run_fixtures::revision("rev-1")};
  some.sdk_fixes_applied = {"Fix"};
  some.ft_pre_patch_snapshot = "snap-0";
  const auto some_keys = keys_of(kiv::json::to_value(some));
  // Three filled members raise the count from 25 to 28. The slice takes positions 18 to 22 and
  // shows that the three land between snapshotSelection and recipeId, rather than at the end.
  const std::vector<std::string> middle(some_keys.begin() + 18, some_keys.begin() + 23);
  EXPECT_EQ(middle, (std::vector<std::string>{"snapshotSelection", "ftPrePatchSnapshot", "revisions",
                                              "sdkFixesApplied", "recipeId"}));

  const Value full = kiv::json::to_value(production_run_fixtures::full_line());
  EXPECT_EQ(full.size(), 40U);
  // Compared as text, because the exact digits matter: a double would round this number to 2^64.
  EXPECT_EQ(kiv::json::write_compact(full["revision"]), "18446744073709551615");
  EXPECT_EQ(kiv::json::write_compact(full["packagePins"]), R"({"Zeta":"1","com.vrchat.avatars":"3.7.0"})");
  // The fixture does not set editedInUnity, yet it is written; unlike the optional members of the
  // line, it is not dropped at its default.
  EXPECT_EQ(keys_of(full["revisions"][0]),
            (std::vector<std::string>{"id", "before", "takenAt", "state", "summary", "editedInUnity"}));
}

TEST(ProductionRunWriter, GoldenFileAndRoundTrips) {
  const ProductionRun full = production_run_fixtures::full_line();
  const std::string text = encode_run_document(full);
  const std::string golden =
      kiv::test_support::read_text(std::filesystem::path(KIV_SOURCE_DIR) / "tests/orchestrator/yox_production/golden/"
                                                                        "production_run.json");
  // The comparison is byte for byte, so white space and line ends in the golden file count, and
  // the file must not end in a line feed. A renamed, moved or added member needs a new golden
  // file.
  EXPECT_EQ(text, golden);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(encode_run_document(full), text);  // saving twice gives the same bytes
  record_round_trip::expect_round_trips(full);
  record_round_trip::expect_round_trips(production_run_fixtures::new_line());
  // Both ways to a JSON value must agree, or callers would see different documents for one line.
  EXPECT_EQ(run_to_json_value(full), kiv::json::to_value(full));
}

// A new line's whole document: its nulls, no omitted member, a text with a
// line feed, a control character and non-ASCII letters, and pins inserted in
// descending order written in ascending order.
TEST(ProductionRunWriter, NewLineGoldenDocument) {
  ProductionRun line = production_run_fixtures::new_line();
  // The bytes C3 A9 are one letter in UTF-8. A hex escape takes in every hex digit that follows,
  // and the slash ends it here; with the 1 directly after A9 the literal would mean something
  // else.
  line.choices = {{"s\xC3\xA9/1\n\x1F", SourceRole::Avatar}};
  line.package_pins.emplace("z.pkg", "2");
  line.package_pins.emplace("a.pkg", "1");
  const std::string text = encode_run_document(line);
  const std::string golden = kiv::test_support::read_text(std::filesystem::path(KIV_SOURCE_DIR) /
                                                          "tests/orchestrator/yox_production/golden/new_line.json");
  EXPECT_EQ(text, golden);
  EXPECT_EQ(encode_run_document(line), text);
  auto read = decode_run_document(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, line);

  // An extra member is dropped on the way back.
  Value with_extra = Value::parse(text);
  // The reader skips the unknown key and the record has no place for it, so encoding again gives
  // the text without it.
  with_extra["notAMember"] = 1;
  auto extra = decode_run_document(with_extra.dump());
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(encode_run_document(*extra), text);
}

// The digest is taken over compact bytes in member order. Two objects with equal members in a
// different order therefore have different digests, and a caller that wants equal digests must
// build the members in the same order.
TEST(JsonDigest, CompactBytesKeepMemberOrder) {
  Value ab = Value::object();
  ab["a"] = 1;
  ab["b"] = "x/\u00e9\n";
  Value ba = Value::object();
  ba["b"] = "x/\u00e9\n";
  ba["a"] = 1;
  // The accented letter stays as its two UTF-8 bytes and the slash is not escaped; only the line
  // feed becomes an escape. Any other choice here would change each digest of such a text.
  EXPECT_EQ(json_compact_bytes(ab), "{\"a\":1,\"b\":\"x/\xC3\xA9\\n\"}");
  EXPECT_EQ(json_compact_bytes(Value::parse(R"([null,true,1.5,-2,[],{}])")), R"([null,true,1.5,-2,[],{}])");
  EXPECT_NE(json_digest(ab), json_digest(ba));
  EXPECT_EQ(json_digest(ab), json_digest(ab));
  EXPECT_EQ(kiv::common::to_hex_lower(json_digest(Value::object())),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");  // SHA-256 of "{}"
}

// Four of the forty members are taken out: snapshotSources, snapshotOptimizer, appliedFits and
// observedAt. The last member at that moment fills each gap, so optimizer, editorClose, recovery
// and error move forward in that order and result ends up last. The expected list depends on the
// order of removal as well as on what is removed.
TEST(ProductionRunWriter, LineSnapshot) {
  const Value snapshot = production_line_snapshot(production_run_fixtures::full_line());
  EXPECT_EQ(keys_of(snapshot),
            (std::vector<std::string>{
                "schemaVersion", "createdAt", "completedAt", "revision", "runId", "phase", "taskId", "editor",
                "projectRoot", "choices", "sources", "prefabs", "projectFingerprint", "unityFingerprint", "steps",
                "selection", "confirmedDigest", "snapshotId", "snapshotSelection", "optimizer", "editorClose",
                "ftPrePatchSnapshot", "revisions", "sdkFixesApplied", "recipeAdjustments", "fitChanges", "recovery",
                "error", "recipeId", "packagePins", "recipeSourceHashes", "recipeMaterials", "materialChoices",
                "recipeMaterialSources", "recipeDifferences", "result"}));
  for (const auto& source : snapshot["sources"]) EXPECT_FALSE(source.contains("assetPaths"));
  // The loop above would pass on an empty list, so the count proves that both sources were looked
  // at. It also guards the index on the next line.
  ASSERT_EQ(snapshot["sources"].size(), 2U);
  EXPECT_EQ(keys_of(snapshot["sources"][0]), (std::vector<std::string>{"sourceId", "role", "name", "itemName", "sha256"}));
  for (const auto& revision : snapshot["revisions"]) {
    // The state is removed from each revision, and editedInUnity, the last member, takes its place
    // ahead of the summary.
    EXPECT_EQ(keys_of(revision), (std::vector<std::string>{"id", "before", "takenAt", "editedInUnity", "summary"}));
  }
  // A new line has none of the removed members; nothing moves.
  const Value fresh = production_line_snapshot(production_run_fixtures::new_line());
  EXPECT_EQ(fresh, kiv::json::to_value(production_run_fixtures::new_line()));
}

}  // namespace production_run_test
