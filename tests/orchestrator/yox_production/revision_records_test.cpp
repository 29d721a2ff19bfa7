// Revision records: the readers' refused and skipped keys, defaults and
// array lengths, and the writers' key sets.
#include "orchestrator/yox_production/revisions/revision_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "production_run_fixtures.hpp"
#include "record_round_trip.hpp"

namespace revision_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// These are complete, readable records. The rows below change, drop or repeat a key of one of
// them, so that a refusal can be traced to that one change.
const Value kLighting = Value::parse(R"({"material":"Assets/A.mat","min":"0","max":"1"})");
const Value kSource = Value::parse(R"({"sourceId":"s1","role":"avatar","name":"Mika","sha256":"x"})");
// The optional flag for edits in Unity is left out on purpose, which lets the plain row prove its
// default of false.
const Value kRevision = Value::parse(R"({"id":"rev-1","before":"lighting","takenAt":"t","state":{},"summary":{}})");
// The reader lists the step kinds in this order in its message for an unknown variant, so a new or
// moved kind changes this text too. `restore` is the eleventh name, which agrees with the value 10
// checked further down.
const std::string kStepKinds =
    "one of `materials`, `assembly`, `rebuild`, `sdk_fix`, `face_tracking`, `editor_save`, `outfit_removal`, "
    "`lighting`, `texture_memory`, `optimizer`, `restore`";

// A row holds a name, the JSON text, the expected error and, in some rows, a check of the value
// read. An empty error means that the text must be read successfully.
TEST(RevisionRecordsReader, LightingAndSource) {
  // The record is also readable as an array in field order, but only with exactly three values,
  // and the two length errors differ: too few names the struct, too many says "fewer elements".
  // With both min and max gone, the error names min, the first one missing.
  const std::vector<Case<MaterialLighting>> lighting = {
      {"three texts", kLighting.dump(), ""},
      {"min a number", set(kLighting, "/min", 0).dump(), "invalid type: integer `0`, expected a string"},
      {"three values", R"(["Assets/A.mat","0","1"])", "",
       [](const auto& l) { EXPECT_EQ(l, (MaterialLighting{"Assets/A.mat", "0", "1"})); }},
      {"two values", R"(["Assets/A.mat","0"])", "invalid length 2, expected struct MaterialLighting with 3 elements"},
      {"four values", R"(["Assets/A.mat","0","1","2"])", "invalid length 4, expected fewer elements in array"},
      {"key note", set(kLighting, "/note", "x").dump(), "unknown field `note`, expected one of `material`, `min`, `max`"},
      {"max twice", repeat_in(kLighting, "", R"("max":"1")"), "duplicate field `max`"},
      {"without min and max", erase(erase(kLighting, "/min"), "/max").dump(), "missing field `min`"},
  };
  reader_cases::run<MaterialLighting>(kiv::json::from_text<MaterialLighting>, lighting);

  // Unknown keys are refused here as they are for lighting. A role may be written as a plain word
  // or as an object with that word as its single key and null as its value, but its case must
  // match.
  const std::vector<Case<RevisionSource>> sources = {
      {"four keys", kSource.dump(), ""},
      {"role Avatar", set(kSource, "/role", "Avatar").dump(),
       "unknown variant `Avatar`, expected one of `auto`, `avatar`, `outfit`, `dependency`"},
      {"role as one-entry object", set(kSource, "/role", Value::parse(R"({"outfit":null})")).dump(), "",
       [](const auto& s) { EXPECT_EQ(s.role, SourceRole::Outfit); }},
      {"further key", set(kSource, "/itemName", "x").dump(),
       "unknown field `itemName`, expected one of `sourceId`, `role`, `name`, `sha256`"},
      {"without sha256", erase(kSource, "/sha256").dump(), "missing field `sha256`"},
  };
  reader_cases::run<RevisionSource>(kiv::json::from_text<RevisionSource>, sources);
}

TEST(RevisionRecordsReader, StateSummaryAndRevision) {
  // Every field of the state has a default, so "{}" and "[]" are both complete, and a short array
  // fills only its leading fields. There are ten fields, so an eleventh value is refused. Unknown
  // keys are skipped whatever they contain, unlike in the two records above, but a known key given
  // twice is still an error.
  const std::vector<Case<RevisionState>> states = {
      {"empty object", "{}", "",
       [](const auto& s) {
         // Texture memory is held as a raw JSON value, so its default is a JSON null and an
         // explicit null reads the same way. Null is also accepted for the selection, but not for
         // lists or booleans.
         EXPECT_TRUE(s.texture_memory.is_null());
         EXPECT_EQ(s, RevisionState{});
       }},
      {"empty array", "[]", ""},
      {"two values", "[null,true]", "", [](const auto& s) { EXPECT_TRUE(s.face_tracking_manual); }},
      {"eleven values", "[null,false,[],[],null,[],[],{},[],false,1]",
       "invalid length 11, expected fewer elements in array"},
      {"further key with nested values", R"({"x":[{"a":[1,{"b":null}]}],"optimizer":true})", "",
       [](const auto& s) { EXPECT_TRUE(s.optimizer); }},
      {"selection null", R"({"selection":null})", "", [](const auto& s) { EXPECT_FALSE(s.selection); }},
      {"choices null", R"({"choices":null})", "invalid type: null, expected a sequence"},
      {"faceTrackingManual null", R"({"faceTrackingManual":null})", "invalid type: null, expected a boolean"},
      {"textureMemory null", R"({"textureMemory":null})", ""},
      {"package versions b, a, b", R"({"packageVersions":{"b":"1","a":"2","b":"3"}})", "",
       [](const auto& s) { EXPECT_EQ(s.package_versions, (TextMap{{"a", "2"}, {"b", "3"}})); }},
      {"package version a number", R"({"packageVersions":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {"optimizer twice", R"({"optimizer":true,"optimizer":true})", "duplicate field `optimizer`"},
      {"a bad source", R"({"sources":[{"sourceId":"s"}]})", "missing field `role`"},
  };
  reader_cases::run<RevisionState>(kiv::json::from_text<RevisionState>, states);

  // The material count is an unsigned 32-bit integer: 4294967295 is read and 4294967296 is
  // refused. A number written with a point or an exponent is refused as floating point even when
  // it is whole, so 1e3 fails although it equals 1000.
  const std::vector<Case<RevisionSummary>> summaries = {
      {"empty object", "{}", "", [](const auto& s) { EXPECT_EQ(s, RevisionSummary{}); }},
      {"avatar null", R"({"avatar":null})", "", [](const auto& s) { EXPECT_FALSE(s.avatar); }},
      {"outfits null", R"({"outfits":null})", "invalid type: null, expected a sequence"},
      {"lightingMaterials largest", R"({"lightingMaterials":4294967295})", ""},
      {"lightingMaterials too large", R"({"lightingMaterials":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"lightingMaterials -1", R"({"lightingMaterials":-1})", "invalid value: integer `-1`, expected u32"},
      {"lightingMaterials 2.0", R"({"lightingMaterials":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {"lightingMaterials 1e3", R"({"lightingMaterials":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {"two values", R"([null,["Coat","Hat"]])", "",
       [](const auto& s) { EXPECT_EQ(s.outfits, (std::vector<std::string>{"Coat", "Hat"})); }},
      {"seven values", R"([null,[],[],0,[],false,1])", "invalid length 7, expected fewer elements in array"},
      {"repeated sources", R"({"sources":[],"sources":[]})", "duplicate field `sources`"},
  };
  reader_cases::run<RevisionSummary>(kiv::json::from_text<RevisionSummary>, summaries);

  // Everything but the last field is required. Five array values are therefore enough, while four
  // are refused with a message that counts all six fields. Missing keys are reported in field
  // order, so without id and before the error names id.
  const std::vector<Case<ProductionRevision>> revisions = {
      {"five keys", kRevision.dump(), "",
       [](const auto& r) {
         EXPECT_FALSE(r.edited_in_unity);
         // The text "lighting" must arrive as the enum value, since `before` is the step the
         // revision was taken ahead of.
         EXPECT_EQ(r.before, ProductionStepKind::Lighting);
       }},
      {"without before", erase(kRevision, "/before").dump(), "missing field `before`"},
      {"without id and before", erase(erase(kRevision, "/before"), "/id").dump(), "missing field `id`"},
      {"without summary", erase(kRevision, "/summary").dump(), "missing field `summary`"},
      {"before as one-entry object", set(kRevision, "/before", Value::parse(R"({"restore":null})")).dump(), "",
       [](const auto& r) { EXPECT_EQ(static_cast<int>(r.before), 10); }},
      {"before Lighting", set(kRevision, "/before", "Lighting").dump(),
       "unknown variant `Lighting`, expected " + kStepKinds},
      {"before material", set(kRevision, "/before", "material").dump(),
       "unknown variant `material`, expected " + kStepKinds},
      {"before null", set(kRevision, "/before", nullptr).dump(), "invalid type: null, expected string or map"},
      {"further key", set(kRevision, "/note", Value::object()).dump(), ""},
      {"summary twice", repeat_in(kRevision, "", R"("summary":{})"), "duplicate field `summary`"},
      {"five values", R"(["rev-1","materials","t",{},{}])", ""},
      {"four values", R"(["rev-1","materials","t",{}])",
       "invalid length 4, expected struct ProductionRevision with 6 elements"},
      {"seven values", R"(["rev-1","materials","t",{},{},true,1])",
       "invalid length 7, expected fewer elements in array"},
  };
  reader_cases::run<ProductionRevision>(kiv::json::from_text<ProductionRevision>, revisions);

  // Two revisions sharing an id are both kept, in document order.
  Value line = kiv::json::to_value(production_run_fixtures::new_line());
  // The second revision differs only in takenAt, so the check on it below shows that neither entry
  // replaced the other.
  line["revisions"] = Value::array({kRevision, set(kRevision, "/takenAt", "u")});
  auto run = decode_run_document(line.dump());
  // The assertion has to stop the test here, because the lines below dereference the decoded run.
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->revisions.size(), 2U);
  EXPECT_EQ(run->revisions[1].taken_at, "u");
}

TEST(RevisionRecordsWriter, KeysAndDigestInput) {
  // An empty state is written with all ten keys, nulls, false values and empty containers
  // included. This text is pinned exactly, key order too, so a change to the writer that drops a
  // default or moves a key fails here.
  EXPECT_EQ(kiv::json::to_compact(RevisionState{}),
            R"({"textureMemory":null,"faceTrackingManual":false,"choices":[],"sources":[],"selection":null,)"
            R"("lighting":[],"sdkFixes":[],"packageVersions":{},"fits":[],"optimizer":false})");
  RevisionSummary summary;
  // The summary treats its flag differently from the state: `optimizer` is left out while false
  // and appears only once it is true.
  EXPECT_EQ(kiv::json::to_compact(summary),
            R"({"avatar":null,"outfits":[],"sources":[],"lightingMaterials":0,"sdkFixes":[]})");
  summary.optimizer = true;
  // The value read through back() is that of the last member, so this also fixes where the key
  // goes: after sdkFixes.
  EXPECT_EQ(kiv::json::to_value(summary).back(), true);

  // The same two packages go in as b, a and then as a, b. The output must not depend on insertion
  // order, otherwise equal states would give different digests.
  RevisionState a;
  a.package_versions.emplace("b", "1");
  a.package_versions.emplace("a", "2");
  RevisionState b;
  b.package_versions.emplace("a", "2");
  b.package_versions.emplace("b", "1");
  EXPECT_EQ(kiv::json::to_compact(a), kiv::json::to_compact(b));

  // Only the id, role, name and hash are carried over. The item name "Coat item" and the list of
  // prefab paths stay behind, because a revision source has no field for them.
  const PreparedSource prepared{"s1", SourceRole::Outfit, "Coat", "Coat item", "0f3a", {"Assets/Coat.prefab"}};
  EXPECT_EQ(revision_source_from(prepared), (RevisionSource{"s1", SourceRole::Outfit, "Coat", "0f3a"}));

  // The reader and writer are tested apart above; a round trip also catches a key that the two
  // name or encode differently.
  record_round_trip::expect_round_trips(production_run_fixtures::revision("rev-1"));
  record_round_trip::expect_round_trips(RevisionSource{"s1", SourceRole::Dependency, "n", "x"});
}

}  // namespace revision_records_test
