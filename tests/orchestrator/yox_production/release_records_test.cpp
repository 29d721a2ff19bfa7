// The release record with its turntable, uploads and local tests, and the
// upload eligibility: defaults, array lengths, skipped versus refused keys,
// nulls, trailing text, and the writers' full form.
#include "orchestrator/yox_production/release/release_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "record_round_trip.hpp"

namespace release_records_test {

using namespace kiv::orchestrator;

// The text reader alone: the release store has a reader of the same name
// (by service and run id), which a batch may see beside it.
kiv::Result<ReleaseRecord, std::string> read_release_text(std::string_view text) { return read_release_record(text); }
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::kRaw;
using reader_cases::set;
using reader_cases::Value;
using reader_cases::with_raw;

// Carries all five members of a turntable, so a case can change or erase exactly one by pointer.
// No default stands in for an erased member: without unityFingerprint the whole release is refused
// with "missing field".
const Value kTurntable = Value::parse(R"({"commandId":"cmd-1","frames":60,"size":512,
  "bakedAt":"2026-03-01T10:00:00.000Z","unityFingerprint":"kiv-project-tree-v2:abc"})");
// Holds just the keys an upload must have. The other nine of its fourteen members are left out on
// purpose, so that reading this text shows their defaults.
const Value kUpload = Value::parse(R"({"uploadId":"upload-t1","avatarName":"Mika",
  "startedAt":"2026-03-01T10:00:00.000Z","state":"running","stage":"starting"})");
// Unlike the upload above, this one has to spell out status even though it is empty: a local test
// without that key is refused, where an upload without it reads as an empty text.
const Value kLocalTest = Value::parse(R"({"testId":"test-t2","startedAt":"2026-03-01T11:00:00.000Z",
  "state":"running","stage":"sdk_panel","status":"","detail":"","errors":[]})");

// Starts from the smallest release the reader accepts and sets one member at a JSON pointer such
// as "/uploads". The result is a Value and not yet text, so a case can nest further changes before
// it calls dump().
Value release_with(const char* pointer, Value member) {
  return set(Value::parse(R"({"schemaVersion":"0.1","runId":"r1"})"), pointer, std::move(member));
}

// An absent turntable and a null one both read as no turntable, but uploads and localTests may be
// absent and not null. In the array form the trailing members may be left out: ["0.1","r1"] is
// accepted, ["0.1"] stops before the required run id and is refused, and a sixth value is one too
// many.
TEST(ReleaseRecordReader, RecordAndTurntable) {
  // The third member of a case is the expected error, empty where the text must be accepted. The
  // frames cases mark out the u32 range: 4294967295 passes, 4294967296 and -1 do not. 60.0 and 6e1
  // both denote 60 and are still refused, since a number spelled with a fraction or an exponent
  // counts as floating point; with_raw puts that spelling into the text as it stands.
  const std::vector<Case<ReleaseRecord>> cases = {
      {"two keys", R"({"schemaVersion": "0.1", "runId": "r1"})", "",
       [](const auto& r) {
         // Comparing whole records checks the three defaults together: no turntable, no uploads
         // and no local tests.
         EXPECT_EQ(r, (ReleaseRecord{"0.1", "r1", std::nullopt, {}, {}}));
       }},
      {"turntable null", release_with("/turntable", nullptr).dump(), "",
       [](const auto& r) { EXPECT_FALSE(r.turntable); }},
      {"uploads null", release_with("/uploads", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"localTests null", release_with("/localTests", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"two values", R"(["0.1","r1"])", "", [](const auto& r) { EXPECT_EQ(r.run_id, "r1"); }},
      {"five values", R"(["0.1","r1",null,[],[]])", ""},
      {"one value", R"(["0.1"])", "invalid length 1, expected struct ReleaseRecord with 5 elements"},
      {"six values", R"(["0.1","r1",null,[],[],0])", "invalid length 6, expected fewer elements in array"},
      {"without runId", R"({"schemaVersion":"0.1"})", "missing field `runId`"},
      {"{}", "{}", "missing field `schemaVersion`"},
      {"unknown keys skipped at every level",
       set(release_with("/note", Value::parse(R"({"a":[{"b":null}]})")), "/turntable",
           set(kTurntable, "/note", Value::parse(R"({"deep":{"x":1}})"))).dump(),
       "", [](const auto& r) { EXPECT_EQ(r.turntable->frames, 60u); }},
      {"turntable given twice, first as null",
       reader_cases::repeat_in(release_with("/turntable", nullptr), "", R"("turntable":null)"),
       "duplicate field `turntable`"},
      {"frames u32 max", release_with("/turntable", set(kTurntable, "/frames", 4294967295u)).dump(), ""},
      {"frames u32 max + 1", release_with("/turntable", set(kTurntable, "/frames", 4294967296u)).dump(),
       "invalid value: integer `4294967296`, expected u32"},
      {"frames -1", release_with("/turntable", set(kTurntable, "/frames", -1)).dump(),
       "invalid value: integer `-1`, expected u32"},
      {"frames 60.0", with_raw(release_with("/turntable", set(kTurntable, "/frames", kRaw.substr(1, 5))), "60.0"),
       "invalid type: floating point `60.0`, expected u32"},
      {"frames 6e1", with_raw(release_with("/turntable", set(kTurntable, "/frames", kRaw.substr(1, 5))), "6e1"),
       "invalid type: floating point `60.0`, expected u32"},
      {"frames text", release_with("/turntable", set(kTurntable, "/frames", "60")).dump(),
       "invalid type: string \"60\", expected u32"},
      {"turntable without unityFingerprint", release_with("/turntable", erase(kTurntable, "/unityFingerprint")).dump(),
       "missing field `unityFingerprint`"},
      {"turntable of four values", release_with("/turntable", Value::parse(R"(["c",60,512,"t"])")).dump(),
       "invalid length 4, expected struct Turntable with 5 elements"},
      {"an upload without stage fails the record",
       release_with("/uploads", Value::array({erase(kUpload, "/stage")})).dump(), "missing field `stage`"},
      {"trailing whitespace", release_with("/uploads", Value::array()).dump() + " \n\r\t", ""},
      {"a second value", release_with("/uploads", Value::array()).dump() + " {}", "*"},
      {"trailing text", release_with("/uploads", Value::array()).dump() + "x", "*"},
      {"a text", R"("r1")", "invalid type: string \"r1\", expected struct ReleaseRecord"},
  };
  reader_cases::run<ReleaseRecord>(read_release_text, cases);
}

// Uploads are read through the release that holds them, so these cases also show that one bad
// upload refuses the whole record. In the array form a value's position decides its member: stage
// is sixth and required, so six values are the least that can be read, and endedAt in fourth place
// must be given as null, not skipped.
TEST(ReleaseRecordReader, UploadRecord) {
  // Wraps the upload in a list of one inside the smallest release. The expected messages name the
  // field alone, with no path to the upload it belongs to.
  auto upload_in_release = [](const Value& upload) { return release_with("/uploads", Value::array({upload})).dump(); };
  // Turns a check on one upload into a check on the release. The inner lambda holds its own copy
  // of the check because it outlives this call, and at(0) throws if the upload was lost, which
  // fails the test instead of reading past the end.
  auto first = [](auto check) {
    return [check](const ReleaseRecord& r) { check(r.uploads.at(0)); };
  };
  // A repeated key is refused by its presence, not its value: endedAt given twice as null is a
  // duplicate although null means the same as leaving it out. A parsed Value cannot hold a key
  // twice, so those two releases are joined together as text. Key names are case sensitive, so
  // "Stage" is skipped as unknown and stage then counts as missing.
  const std::vector<Case<ReleaseRecord>> cases = {
      {"five keys", upload_in_release(kUpload), "", first([](const UploadRecord& u) {
         // The members stand in the order of the array form. What the five keys leave out reads as
         // no value for the optional members, as empty text for status and detail, and as an empty
         // list for errors.
         EXPECT_EQ(u, (UploadRecord{"upload-t1", "Mika", "2026-03-01T10:00:00.000Z", std::nullopt, "running",
                                    "starting", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, "",
                                    {}, std::nullopt}));
       })},
      {"progress 1", upload_in_release(set(kUpload, "/progress", 1)), "",
       first([](const UploadRecord& u) { EXPECT_EQ(u.progress, std::optional<double>(1.0)); })},
      {"progress null", upload_in_release(set(kUpload, "/progress", nullptr)), "",
       first([](const UploadRecord& u) { EXPECT_FALSE(u.progress); })},
      {"progress text", upload_in_release(set(kUpload, "/progress", "0.5")),
       "invalid type: string \"0.5\", expected f64"},
      {"Stage is another key", upload_in_release(set(erase(kUpload, "/stage"), "/Stage", "starting")),
       "missing field `stage`"},
      {"uploadId twice", "{\"schemaVersion\":\"0.1\",\"runId\":\"r1\",\"uploads\":[" +
                             reader_cases::repeat_in(kUpload, "", R"("uploadId":"upload-t1")") + "]}",
       "duplicate field `uploadId`"},
      {"endedAt null twice", "{\"schemaVersion\":\"0.1\",\"runId\":\"r1\",\"uploads\":[" +
                                 reader_cases::repeat_in(set(kUpload, "/endedAt", nullptr), "", R"("endedAt":null)") +
                                 "]}",
       "duplicate field `endedAt`"},
      {"errors empty", upload_in_release(set(kUpload, "/errors", Value::array())), ""},
      {"errors null", upload_in_release(set(kUpload, "/errors", nullptr)), "invalid type: null, expected a sequence"},
      {"errors of a number", upload_in_release(set(kUpload, "/errors", Value::array({1}))),
       "invalid type: integer `1`, expected a string"},
      {"status a number", upload_in_release(set(kUpload, "/status", 3)), "invalid type: integer `3`, expected a string"},
      {"firstUpload text", upload_in_release(set(kUpload, "/firstUpload", "true")),
       "invalid type: string \"true\", expected a boolean"},
      {"firstUpload false", upload_in_release(set(kUpload, "/firstUpload", false)), "",
       first([](const UploadRecord& u) { EXPECT_EQ(u.first_upload, std::optional<bool>(false)); })},
      {"six values", upload_in_release(Value::parse(R"(["u","n","s",null,"running","starting"])")), "",
       first([](const UploadRecord& u) {
         // The null in fourth place reads as no end time. Everything after the sixth value takes
         // the same default as an absent key would.
         EXPECT_FALSE(u.ended_at);
         EXPECT_EQ(u.status, "");
         EXPECT_TRUE(u.errors.empty());
       })},
      {"five values", upload_in_release(Value::parse(R"(["u","n","s",null,"running"])")),
       "invalid length 5, expected struct UploadRecord with 14 elements"},
      {"without endedAt in the array", upload_in_release(Value::parse(R"(["u","n","s"])")),
       "invalid length 3, expected struct UploadRecord with 14 elements"},
      {"fourteen values",
       upload_in_release(Value::parse(
           R"(["u","n","s","e","succeeded","finishing",1.0,"ok","avtr_x",true,null,"d",["e1"],"panel"])")),
       "", first([](const UploadRecord& u) {
         // The last two positions are the ones to check: if a member were added or moved further
         // up, the values would shift and these would no longer match.
         EXPECT_EQ(u.sdk_sign_in, std::optional<std::string>("panel"));
         EXPECT_EQ(u.errors, std::vector<std::string>{"e1"});
       })},
      {"fifteen values",
       upload_in_release(Value::parse(
           R"(["u","n","s","e","succeeded","finishing",1.0,"ok","avtr_x",true,null,"d",["e1"],"panel",0])")),
       "invalid length 15, expected fewer elements in array"},
  };
  reader_cases::run<ReleaseRecord>(read_release_text, cases);
  // A raw exponent number: read as the double it denotes.
  auto r = read_release_record(
      R"({"schemaVersion":"0.1","runId":"r1","uploads":[{"uploadId":"u","avatarName":"n","startedAt":"s",)"
      R"("state":"failed","stage":"building","progress":25e-2}]})");
  ASSERT_TRUE(r) << r.error();
  // 25e-2 is 25 divided by 100, and 0.25 has an exact binary form, so comparing with == is sound.
  // Progress takes whole numbers and exponents alike, where frames takes neither a fraction nor an
  // exponent.
  EXPECT_EQ(r->uploads.at(0).progress, std::optional<double>(0.25));
}

// The array form is stricter here than for uploads: all eleven positions must be filled, even
// those of optional members. Ten values are refused although the missing last one could have been
// null.
TEST(ReleaseRecordReader, LocalTestRecord) {
  auto test_in_release = [](const Value& test) { return release_with("/localTests", Value::array({test})).dump(); };
  auto first = [](auto check) {
    return [check](const ReleaseRecord& r) { check(r.local_tests.at(0)); };
  };
  // sdkReview takes any JSON value, an object as well as a plain 5, and keeps it unchecked. Null
  // is the exception and reads as no review.
  const std::vector<Case<ReleaseRecord>> cases = {
      {"seven required keys", test_in_release(kLocalTest), "", first([](const LocalTestRecord& t) {
         // These four are the optional members: with the seven required keys they make up the
         // eleven of the array form.
         EXPECT_FALSE(t.ended_at);
         EXPECT_FALSE(t.reason);
         EXPECT_FALSE(t.sdk_sign_in);
         EXPECT_FALSE(t.sdk_review);
       })},
      {"without status", test_in_release(erase(kLocalTest, "/status")), "missing field `status`"},
      {"status null", test_in_release(set(kLocalTest, "/status", nullptr)), "invalid type: null, expected a string"},
      {"reason a number", test_in_release(set(kLocalTest, "/reason", 2)), "invalid type: integer `2`, expected a string"},
      {"sdkReview object", test_in_release(set(kLocalTest, "/sdkReview", Value::parse(R"({"state":"partial","issues":[]})"))),
       "", first([](const LocalTestRecord& t) {
         // The review is kept as JSON, not turned into a type of its own, so its text must come
         // back with the same keys in the same order.
         EXPECT_EQ(kiv::json::write_compact(*t.sdk_review), R"({"state":"partial","issues":[]})");
       })},
      {"sdkReview 5", test_in_release(set(kLocalTest, "/sdkReview", 5)), "",
       first([](const LocalTestRecord& t) { EXPECT_EQ(*t.sdk_review, Value(5)); })},
      {"sdkReview null", test_in_release(set(kLocalTest, "/sdkReview", nullptr)), "",
       first([](const LocalTestRecord& t) { EXPECT_FALSE(t.sdk_review); })},
      {"ten values", test_in_release(Value::parse(R"(["t","s",null,"running","sdk_panel","",null,"",[],null])")),
       "invalid length 10, expected struct LocalTestRecord with 11 elements"},
      {"eleven values with nulls",
       test_in_release(Value::parse(R"(["t","s",null,"running","sdk_panel","",null,"",[],null,null])")), "",
       first([](const LocalTestRecord& t) {
         // The nulls stand third, seventh, tenth and eleventh, which are the places of the
         // optional members. A null in a required place, such as status, is refused.
         EXPECT_FALSE(t.ended_at);
         EXPECT_FALSE(t.sdk_review);
       })},
      {"twelve values",
       test_in_release(Value::parse(R"(["t","s",null,"running","sdk_panel","",null,"",[],null,null,0])")),
       "invalid length 12, expected fewer elements in array"},
      {"errors null", test_in_release(set(kLocalTest, "/errors", nullptr)), "invalid type: null, expected a sequence"},
      {"TestId is another key", test_in_release(set(erase(kLocalTest, "/testId"), "/TestId", "test-t2")),
       "missing field `testId`"},
  };
  reader_cases::run<ReleaseRecord>(read_release_text, cases);
}

// The writers put out each key, with null for an optional member that has no value, so a written
// record does not lean on the reader's defaults.
TEST(ReleaseRecordWriter, EveryKeyWithNullsAndRoundTrips) {
  ReleaseRecord fresh{"0.1", "r1", std::nullopt, {}, {}};
  // The release is written with two spaces of indent, empty lists closed on the same line and no
  // line break at the end.
  EXPECT_EQ(write_release_record(fresh),
            "{\n  \"schemaVersion\": \"0.1\",\n  \"runId\": \"r1\",\n  \"turntable\": null,\n"
            "  \"uploads\": [],\n  \"localTests\": []\n}");
  ReleaseRecord full = fresh;
  full.turntable = *kiv::json::from_value<Turntable>(kTurntable);
  UploadRecord upload = *kiv::json::from_value<UploadRecord>(kUpload);
  // Five keys came in and fourteen go out, in the same order in which the array form is read. A
  // nested upload written on its own is compact, unlike the indented release.
  EXPECT_EQ(kiv::json::to_compact(upload),
            R"({"uploadId":"upload-t1","avatarName":"Mika","startedAt":"2026-03-01T10:00:00.000Z","endedAt":null,)"
            R"("state":"running","stage":"starting","progress":null,"status":"","blueprintId":null,)"
            R"("firstUpload":null,"reason":null,"detail":"","errors":[],"sdkSignIn":null})");
  // push_back copies, so the changes below leave this first upload with its nulls, and the list
  // holds one sparse and one filled upload.
  full.uploads.push_back(upload);
  // 0.1 has no exact binary form, so the text must carry enough digits to give back the same
  // double.
  upload.progress = 0.1;
  upload.ended_at = "2026-03-01T10:05:00.000Z";
  // False must stay apart from no value: a writer that dropped false as if it were empty would
  // change the record.
  upload.first_upload = false;
  // The line break has to be escaped inside a JSON string, and the é takes more than one byte in
  // UTF-8.
  upload.errors = {"line\nbreak", "é"};
  full.uploads.push_back(upload);
  LocalTestRecord test = *kiv::json::from_value<LocalTestRecord>(kLocalTest);
  full.local_tests.push_back(test);
  // A nested object, a list and a null inside the review take the free-form member through the
  // round trip at more than one level.
  test.sdk_review = Value::parse(R"({"state":"checked","stats":{"b":1,"a":[true,null]}})");
  full.local_tests.push_back(test);
  record_round_trip::expect_round_trips(full);
  record_round_trip::expect_round_trips(fresh);
  EXPECT_EQ(*read_release_record(write_release_record(full)), full);
}

// This reader is strict where the release reader is lenient: an unknown key is an error that lists
// the known ones. All three members are required, as keys in any order or as exactly three array
// values.
TEST(UploadEligibilityReader, RefusesUnknownKeys) {
  const Value base = Value::parse(R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2026-03-01T10:00:00.000Z"})");
  // canPublish takes a JSON boolean and nothing that merely resembles one: null, 1 and "true" are
  // each refused, so no loose value can pass for permission to publish.
  const std::vector<Case<UploadEligibility>> cases = {
      {"three keys", base.dump(), "",
       [](const auto& e) { EXPECT_EQ(e, (UploadEligibility{"0.1", true, "2026-03-01T10:00:00.000Z"})); }},
      {"another order", R"({"observedAt":"t","canPublish":false,"schemaVersion":"0.1"})", ""},
      {"extra key", set(base, "/note", "x").dump(),
       "unknown field `note`, expected one of `schemaVersion`, `canPublish`, `observedAt`"},
      {"array", R"(["0.1", false, "x"])", "", [](const auto& e) { EXPECT_EQ(e.observed_at, "x"); }},
      {"two values", R"(["0.1", false])", "invalid length 2, expected struct UploadEligibility with 3 elements"},
      {"four values", R"(["0.1", false, "x", 1])", "invalid length 4, expected fewer elements in array"},
      {"canPublish null", set(base, "/canPublish", nullptr).dump(), "invalid type: null, expected a boolean"},
      {"canPublish 1", set(base, "/canPublish", 1).dump(), "invalid type: integer `1`, expected a boolean"},
      {"canPublish text", set(base, "/canPublish", "true").dump(), "invalid type: string \"true\", expected a boolean"},
      {"without observedAt", erase(base, "/observedAt").dump(), "missing field `observedAt`"},
      {"repeated", reader_cases::repeat_in(base, "", R"("canPublish":true)"), "duplicate field `canPublish`"},
      {"trailing text", base.dump() + " 1", "*"},
  };
  reader_cases::run<UploadEligibility>(read_upload_eligibility, cases);
  const UploadEligibility eligibility{"0.1", false, "2026-03-01T10:00:00.000Z"};
  // Written compact, in the order schemaVersion, canPublish, observedAt, whatever order the keys
  // were read in.
  EXPECT_EQ(write_upload_eligibility(eligibility),
            R"({"schemaVersion":"0.1","canPublish":false,"observedAt":"2026-03-01T10:00:00.000Z"})");
  record_round_trip::expect_round_trips(eligibility);
}

}  // namespace release_records_test
