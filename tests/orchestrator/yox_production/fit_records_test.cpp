// Fit transforms, saved fits, the assembly baseline, the fit change report
// and applied fits: refused versus skipped keys, list defaults, array
// lengths, doubles kept exactly, and repeated keys in value and text mode.
#include "orchestrator/yox_production/fits/fit_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"
#include "record_round_trip.hpp"

namespace fit_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// Mixes both accepted forms: position and rotation are objects, scale is an array. Rows that start
// from it thus read nested records in either form at once.
const Value kObject = Value::parse(R"({"path":"Armature/Hips#2","localPosition":{"x":0.1,"y":-2,"z":1e-7},
  "localRotation":{"x":0,"y":0,"z":0,"w":1},"localScale":[1,1,3.4028235e38]})");
const Value kIdentity = Value::parse(R"({"sha256":"ab12","prefabPath":"Assets/Coat/Coat.prefab","name":"Coat"})");
const Value kStoredFit = Value::parse(R"({"schemaVersion":"0.1","fitId":"fit-1","name":"Loose","createdAt":"c",
  "updatedAt":"u","garment":{"sha256":"ab12","prefabPath":"Assets/Coat/Coat.prefab","name":"Coat"},
  "avatar":["cd34","Assets/Mika/Mika.prefab","Mika"],"objects":[]})");

// These records are strict: unknown keys are refused, key names are case-sensitive, and a number
// must be a JSON number, so "1", true and null fail. They take an object or an array with exactly
// as many values as there are fields.
TEST(FitRecordsReader, TransformRecords) {
  // Integers are read as doubles. 9007199254740993 is 2^53 + 1 and has no exact double, so it is
  // rounded and not refused; the other two values reach into the negative and the full unsigned
  // 64-bit range. The row compares z with the same digits as a C++ double literal, which rounds to
  // 2^64.
  const std::vector<Case<FitVec3>> vectors = {
      {"integers", R"({"x":1,"y":-2,"z":0.5})", "", [](const auto& v) { EXPECT_EQ(v, (FitVec3{1.0, -2.0, 0.5})); }},
      {"array", "[1, 2, 3]", "", [](const auto& v) { EXPECT_EQ(v, (FitVec3{1, 2, 3})); }},
      {"beyond 2^53 and negative", "[9007199254740993,-9007199254740993,18446744073709551615]", "",
       [](const auto& v) { EXPECT_EQ(v.z, 18446744073709551615.0); }},
      {"two values", "[1, 2]", "invalid length 2, expected struct FitVec3 with 3 elements"},
      {"four values", "[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"},
      {"without z", R"({"x":1,"y":2})", "missing field `z`"},
      {"without x", R"({"y":2,"z":3})", "missing field `x`"},
      {"w is not a key", R"({"x":1,"y":2,"z":3,"w":1})", "unknown field `w`, expected one of `x`, `y`, `z`"},
      {"text", R"({"x":"1","y":2,"z":3})", "invalid type: string \"1\", expected f64"},
      {"null", R"({"x":null,"y":2,"z":3})", "invalid type: null, expected f64"},
      {"true", R"({"x":true,"y":2,"z":3})", "invalid type: boolean `true`, expected f64"},
      {"beyond a double", R"({"x":1e400,"y":2,"z":3})", "*"},
      {"null record", "null", "invalid type: null, expected struct FitVec3"},
  };
  reader_cases::run<FitVec3>(kiv::json::from_text<FitVec3>, vectors);

  // A quaternion of four zeros is read as it is: the reader neither normalises it nor refuses it.
  // It equals FitQuat{}, so a default-made quaternion is not the identity, which needs w = 1.
  const std::vector<Case<FitQuat>> quats = {
      {"zero quaternion", R"({"x":0,"y":0,"z":0,"w":0})", "", [](const auto& q) { EXPECT_EQ(q, FitQuat{}); }},
      {"x twice", R"({"x":0,"y":0,"z":0,"w":1,"x":0})", "duplicate field `x`"},
      {"capital X", R"({"X":0,"y":0,"z":0,"w":1})", "unknown field `X`, expected one of `x`, `y`, `z`, `w`"},
      {"without w", R"({"x":0,"y":0,"z":0})", "missing field `w`"},
      {"three values", "[0,0,0]", "invalid length 3, expected struct FitQuat with 4 elements"},
  };
  reader_cases::run<FitQuat>(kiv::json::from_text<FitQuat>, quats);

  // An error inside a nested record comes up with its own message: a rotation of three values
  // names FitQuat and 4 elements, not FitObject. The empty path is a valid value, and key order
  // does not matter in the object form.
  const std::vector<Case<FitObject>> objects = {
      {"object", kObject.dump(), "", [](const auto& o) { EXPECT_EQ(o.local_scale.z, 3.4028235e38); }},
      {"keys in another order",
       R"({"localScale":[1,1,1],"path":"","localRotation":[0,0,0,1],"localPosition":[0,0,0]})", "",
       [](const auto& o) { EXPECT_EQ(o.path, ""); }},
      {"path null", set(kObject, "/path", nullptr).dump(), "invalid type: null, expected a string"},
      {"without localRotation", erase(kObject, "/localRotation").dump(), "missing field `localRotation`"},
      {"fifth key", set(kObject, "/name", "Hips").dump(),
       "unknown field `name`, expected one of `path`, `localPosition`, `localRotation`, `localScale`"},
      {"rotation of three", set(kObject, "/localRotation", Value::parse("[0,0,1]")).dump(),
       "invalid length 3, expected struct FitQuat with 4 elements"},
      {"array of three", R"(["",[0,0,0],[0,0,0,1]])", "invalid length 3, expected struct FitObject with 4 elements"},
  };
  reader_cases::run<FitObject>(kiv::json::from_text<FitObject>, objects);
}

TEST(FitRecordsReader, NumbersComeBackAsTheSameDouble) {
  // The values cover what a short or fixed decimal format would lose: 1.0 / 3 needs many digits,
  // 5e-324 is the smallest positive double, and -0.0 has a sign but no size. Doubling is exact for
  // all of them and does not overflow, so z can be compared without a tolerance.
  const std::vector<double> values = {0.1, -2, 1e-7, 3.4028235e38, 1.0 / 3, -0.0, 5e-324, 123456.789};
  for (double d : values) {
    const FitVec3 v{d, -d, d * 2};
    for (const std::string& text : {kiv::json::to_compact(v), kiv::json::to_pretty(v)}) {
      auto back = kiv::json::from_text<FitVec3>(text);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->x, d) << text;
      // -0.0 == 0.0 holds, so the comparison above would let a lost sign pass; signbit catches it.
      EXPECT_EQ(std::signbit(back->x), std::signbit(d)) << text;
      EXPECT_EQ(back->z, d * 2) << text;
    }
  }
  // Whole values keep a decimal point, so -2 becomes -2.0, and small ones use a short exponent:
  // 1e-7, not 1e-07.
  EXPECT_EQ(kiv::json::to_compact(FitVec3{0.1, -2, 1e-7}), R"({"x":0.1,"y":-2.0,"z":1e-7})");
}

// Refusing a repeated key depends on the way in. kiv::json::parse builds a value with one entry
// per key and the last one wins, so x is 4 and from_value has nothing left to refuse. from_text
// meets both entries and fails. Code that must refuse repeated keys has to read from text.
TEST(FitRecordsReader, RepeatedKeyInValueAndTextMode) {
  const std::string text = R"({"x":1,"y":2,"z":3,"x":4})";
  auto parsed = kiv::json::parse(text);
  ASSERT_TRUE(parsed);
  auto from_value = kiv::json::from_value<FitVec3>(*parsed);
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, (FitVec3{4, 2, 3}));
  auto from_text = kiv::json::from_text<FitVec3>(text);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(reader_cases::without_position(from_text.error()), "duplicate field `x`");
  // The same inside a change report read from bridge facts.
  auto changes = kiv::json::parse(R"({"sourceId":"s","moved":[],"sourceId":"t"})");
  auto change = kiv::json::from_value<GarmentFitChanges>(*changes);
  ASSERT_TRUE(change) << change.error().message;
  EXPECT_EQ(change->source_id, "t");
}

// The reader fixes the shape of a saved fit and leaves its content open: version "9", a name with
// a line break and a time of "x" read well, so checks on those belong to the caller. A line feed
// after the object is accepted, a second object is not.
TEST(FitRecordsReader, StoredFit) {
  // With objects and fitId both erased the error names fitId, the earlier key. In the array form
  // the list of objects may not be left off: seven values fail, unlike the shorter arrays that the
  // baseline and change report take.
  const std::vector<Case<StoredFit>> cases = {
      {"whole file with a line feed", kStoredFit.dump() + "\n", "",
       [](const auto& f) {
         EXPECT_EQ(f.avatar, (FitIdentity{"cd34", "Assets/Mika/Mika.prefab", "Mika"}));
         EXPECT_TRUE(f.objects.empty());
       }},
      {"a second object after it", kStoredFit.dump() + "\n{}", "*"},
      {"any version, name and time", set(set(set(kStoredFit, "/schemaVersion", "9"), "/name", "a\nb"), "/createdAt", "x")
                                         .dump(),
       ""},
      {"a ninth key", set(kStoredFit, "/note", 1).dump(),
       "unknown field `note`, expected one of `schemaVersion`, `fitId`, `name`, `createdAt`, `updatedAt`, "
       "`garment`, `avatar`, `objects`"},
      {"without avatar", erase(kStoredFit, "/avatar").dump(), "missing field `avatar`"},
      {"without fitId and objects", erase(erase(kStoredFit, "/objects"), "/fitId").dump(), "missing field `fitId`"},
      {"avatar null", set(kStoredFit, "/avatar", nullptr).dump(), "invalid type: null, expected struct FitIdentity"},
      {"identity of two texts", set(kStoredFit, "/garment", Value::parse(R"(["ab12","p"])")).dump(),
       "invalid length 2, expected struct FitIdentity with 3 elements"},
      {"identity with an extra key", set(kStoredFit, "/garment", set(kIdentity, "/x", 1)).dump(),
       "unknown field `x`, expected one of `sha256`, `prefabPath`, `name`"},
      {"array form", R"(["0.1","fit-1","n","c","u",["a","p","n"],["b","q","m"],[]])", ""},
      {"array of seven", R"(["0.1","fit-1","n","c","u",["a","p","n"],["b","q","m"]])",
       "invalid length 7, expected struct StoredFit with 8 elements"},
  };
  reader_cases::run<StoredFit>(read_stored_fit, cases);
}

// Both files are lenient at the top and strict inside: an unknown top-level key is skipped, while
// one in a garment or a change is refused. Lists that are absent become empty.
TEST(FitRecordsReader, BaselineAndChangeReport) {
  const Value baseline = Value::parse(R"({"schemaVersion":"0.1","runId":"r1",
    "garments":[{"sourceId":"s2","ownerKey":"outfit-0123456789abcdef","objects":[]}]})");
  // An absent list and a null one differ: without garments the list is empty, with null the read
  // fails. In array form a list at the end may be left off, so two texts are enough but one is
  // not, though the message still speaks of 3 elements. A skipped value must still be valid JSON:
  // the stray comma in [1,] fails the whole read.
  const std::vector<Case<FitBaseline>> baselines = {
      {"extra top-level key skipped", set(baseline, "/extra", Value::parse(R"({"a":[1,{"b":null}]})")).dump(), "",
       [](const auto& b) { EXPECT_EQ(b.garments.at(0).owner_key, "outfit-0123456789abcdef"); }},
      {"extra key in a garment refused", set(baseline, "/garments/0/extra", 1).dump(),
       "unknown field `extra`, expected one of `sourceId`, `ownerKey`, `objects`"},
      {"without garments", erase(baseline, "/garments").dump(), "",
       [](const auto& b) { EXPECT_TRUE(b.garments.empty()); }},
      {"garments null", set(baseline, "/garments", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"array of two texts", R"(["0.1","r1"])", "", [](const auto& b) { EXPECT_TRUE(b.garments.empty()); }},
      {"array of one text", R"(["0.1"])", "invalid length 1, expected struct FitBaseline with 3 elements"},
      {"array of four", R"(["0.1","r1",[],1])", "invalid length 4, expected fewer elements in array"},
      {"without schemaVersion and runId", R"({"garments":[]})", "missing field `schemaVersion`"},
      {"garment without objects", R"({"schemaVersion":"0.1","runId":"r1","garments":[["s2","k"]]})", "",
       [](const auto& b) { EXPECT_TRUE(b.garments.at(0).objects.empty()); }},
      {"garment without ownerKey", R"({"schemaVersion":"0.1","runId":"r1","garments":[{"sourceId":"s2"}]})",
       "missing field `ownerKey`"},
      {"a malformed skipped value", R"({"schemaVersion":"0.1","runId":"r1","x":[1,]})", "*"},
      {"runId twice", repeat_in(baseline, "", R"("runId":"r2")"), "duplicate field `runId`"},
  };
  reader_cases::run<FitBaseline>(read_fit_baseline, baselines);

  const Value report = Value::parse(R"({"schemaVersion":"0.1","runId":"r1","writtenAt":"2026-03-01T10:00:00.1234567Z",
    "fitChanges":[{"sourceId":"s2","moved":[],"missing":["Armature/Hat"]}]})");
  // A change needs sourceId alone, so ["s3"] and {"sourceId":"s3"} both read. A fault deep in a
  // list fails the whole file: the first moved object is good, the second lacks localScale, and
  // the read gives an error and no partial list. The array form needs its first three texts, and
  // writtenAt is not read as a time.
  const std::vector<Case<FitChangesFile>> reports = {
      {"report", report.dump(), "",
       [](const auto& r) { EXPECT_EQ(r.fit_changes.at(0).missing, std::vector<std::string>{"Armature/Hat"}); }},
      {"without fitChanges", erase(report, "/fitChanges").dump(), "",
       [](const auto& r) { EXPECT_TRUE(r.fit_changes.empty()); }},
      {"writtenAt in any form", set(report, "/writtenAt", "yesterday").dump(), ""},
      {"unknown top-level key", set(report, "/bridge", "1.0").dump(), ""},
      {"change with only sourceId", set(report, "/fitChanges/0", Value::parse(R"({"sourceId":"s3"})")).dump(), "",
       [](const auto& r) {
         EXPECT_TRUE(r.fit_changes.at(0).moved.empty());
         EXPECT_TRUE(r.fit_changes.at(0).missing.empty());
       }},
      {"change as one-value array", set(report, "/fitChanges/0", Value::parse(R"(["s3"])")).dump(), ""},
      {"empty change object", set(report, "/fitChanges/0", Value::object()).dump(), "missing field `sourceId`"},
      {"empty change array", set(report, "/fitChanges/0", Value::array()).dump(),
       "invalid length 0, expected struct GarmentFitChanges with 3 elements"},
      {"missing holding a number", set(report, "/fitChanges/0/missing", Value::array({1})).dump(),
       "invalid type: integer `1`, expected a string"},
      {"missing holding the root path", set(report, "/fitChanges/0/missing", Value::array({""})).dump(), ""},
      {"unknown key in a change", set(report, "/fitChanges/0/note", 1).dump(),
       "unknown field `note`, expected one of `sourceId`, `moved`, `missing`"},
      {"a moved object without localScale fails the list",
       set(report, "/fitChanges/0/moved", Value::array({kObject, erase(kObject, "/localScale")})).dump(),
       "missing field `localScale`"},
      {"array of three", R"(["0.1","r1","t"])", ""},
      {"array of two", R"(["0.1","r1"])", "invalid length 2, expected struct FitChangesFile with 4 elements"},
  };
  reader_cases::run<FitChangesFile>(read_fit_changes_file, reports);
}

// fitId and name are optional and objects is not, while a baseline garment may come without its
// objects. A missing fitId and a null one give the same nullopt, so the difference is lost on
// reading.
TEST(FitRecordsReader, AppliedFit) {
  // A null still counts as an entry: "fit-1" followed by null is a repeated key. It also has to
  // hold its place in the array form, where the three values "s2", null, null leave no objects.
  const std::vector<Case<AppliedFit>> cases = {
      {"without fitId and name", R"({"sourceId":"s2","objects":[]})", "",
       [](const auto& a) { EXPECT_EQ(a, (AppliedFit{"s2", std::nullopt, std::nullopt, {}})); }},
      {"fitId and name null", R"({"sourceId":"s2","fitId":null,"name":null,"objects":[]})", "",
       [](const auto& a) { EXPECT_EQ(a, (AppliedFit{"s2", std::nullopt, std::nullopt, {}})); }},
      {"fitId text then null", R"({"sourceId":"s2","fitId":"fit-1","objects":[],"fitId":null})",
       "duplicate field `fitId`"},
      {"without objects", R"({"sourceId":"s2","fitId":"fit-1"})", "missing field `objects`"},
      {"array of four", R"(["s2",null,null,[]])", ""},
      {"array of three", R"(["s2",null,null])", "invalid length 3, expected struct AppliedFit with 4 elements"},
      {"unknown key", R"({"sourceId":"s2","objects":[],"x":1})",
       "unknown field `x`, expected one of `sourceId`, `fitId`, `name`, `objects`"},
  };
  reader_cases::run<AppliedFit>(kiv::json::from_text<AppliedFit>, cases);
}

// No field is left out of these outputs: nullopt becomes null and an empty list becomes []. Nested
// vectors are written as objects whatever form they were read from, so the array scale of kObject
// comes back with keys x, y and z.
TEST(FitRecordsWriter, PresenceAndRoundTrips) {
  const FitObject object = *kiv::json::from_value<FitObject>(kObject);
  EXPECT_EQ(kiv::json::to_compact(AppliedFit{"s2", std::nullopt, std::nullopt, {}}),
            R"({"sourceId":"s2","fitId":null,"name":null,"objects":[]})");
  EXPECT_EQ(kiv::json::to_compact(FitRef{"s2", "fit-1", "Loose"}), R"({"sourceId":"s2","fitId":"fit-1","name":"Loose"})");
  EXPECT_EQ(kiv::json::to_compact(FitRef{"s2", std::nullopt, std::nullopt}), R"({"sourceId":"s2","fitId":null,"name":null})");
  EXPECT_EQ(kiv::json::to_compact(GarmentFitChanges{"s2", {}, {"Hat"}}), R"({"sourceId":"s2","moved":[],"missing":["Hat"]})");
  EXPECT_EQ(kiv::json::to_compact(FitObject{"", {}, {0, 0, 0, 1}, {1, 1, 1}}),
            R"({"path":"","localPosition":{"x":0.0,"y":0.0,"z":0.0},"localRotation":{"x":0.0,"y":0.0,"z":0.0,"w":1.0},)"
            R"("localScale":{"x":1.0,"y":1.0,"z":1.0}})");
  record_round_trip::expect_round_trips(object);
  record_round_trip::expect_round_trips(AppliedFit{"s2", "fit-1", "Loose", {object, object}});
  record_round_trip::expect_round_trips(AppliedFit{"s2", std::nullopt, std::nullopt, {object}});
  record_round_trip::expect_round_trips(*kiv::json::from_value<StoredFit>(kStoredFit));
  record_round_trip::expect_round_trips(FitBaseline{"0.1", "r1", {{"s2", "outfit-01", {object}}}});
  // The empty text in missing is the root path and must survive as an entry of the list.
  record_round_trip::expect_round_trips(FitChangesFile{"0.1", "r1", "t", {{"s2", {object}, {"Hat", ""}}}});
  record_round_trip::expect_round_trips(FitRef{"s2", "fit-1", std::nullopt});
}

// Limits are texts from end to end: "0.05" and "1" are written as they came, without the 1.0 form
// that doubles get, and a JSON number is refused on reading.
TEST(LightingRecords, LimitsStayTextAndMaterialLightingIsStrict) {
  EXPECT_EQ(kiv::json::to_compact(MaterialLighting{"Assets/Coat/Coat.mat", "0.05", "1"}),
            R"({"material":"Assets/Coat/Coat.mat","min":"0.05","max":"1"})");
  EXPECT_EQ(kiv::json::to_compact(LightingEntry{"Assets/Coat/Coat.mat", "s2", {"0", "1"}, {"0", "1"}}),
            R"({"material":"Assets/Coat/Coat.mat","sourceId":"s2","current":{"min":"0","max":"1"},)"
            R"("proposed":{"min":"0","max":"1"}})");
  EXPECT_EQ(kiv::json::to_compact(LightingSkip{"Assets/Mika/Body.mat", "shared_with_avatar"}),
            R"({"material":"Assets/Mika/Body.mat","reason":"shared_with_avatar"})");
  // The reader does not ask whether a limit is a number: an empty min reads well, so code that
  // computes with limits has to check them first. A sourceId is refused here although
  // LightingEntry has that key.
  const std::vector<Case<MaterialLighting>> cases = {
      {"texts", R"({"material":"m","min":"","max":"1"})", "", [](const auto& m) { EXPECT_EQ(m.min, ""); }},
      {"array", R"(["m","0.05","1"])", ""},
      {"numbers", R"({"material":"m","min":0,"max":1})", "invalid type: integer `0`, expected a string"},
      {"fourth key", R"({"material":"m","min":"0","max":"1","sourceId":"s"})",
       "unknown field `sourceId`, expected one of `material`, `min`, `max`"},
      {"without max", R"({"material":"m","min":"0"})", "missing field `max`"},
      {"two values", R"(["m","0"])", "invalid length 2, expected struct MaterialLighting with 3 elements"},
      {"min twice", R"({"material":"m","min":"0","min":"1","max":"1"})", "duplicate field `min`"},
  };
  reader_cases::run<MaterialLighting>(kiv::json::from_text<MaterialLighting>, cases);
  record_round_trip::expect_round_trips(MaterialLighting{"Assets/Coat/Coat.mat", "0.05", "1"});
}

}  // namespace fit_records_test
