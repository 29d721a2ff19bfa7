// Library download records: the batch checkpoint and its files (reader,
// writer, the direct compact text), the batch parameters, proofs and stamps,
// the two loaders, and the front end's download events.
#include "acquisition/library_download/download_records.hpp"

#include <gtest/gtest.h>

#include <random>

#include "acquisition_cases.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/yox_production/record_round_trip.hpp"
#include "zov-store/download_history.hpp"

namespace download_records_test {

using acquisition_cases::Case;
using acquisition_cases::Value;
namespace dl = kiv::acquisition::library_download;
using kiv::acquisition::SystemTime;
using kiv::orchestrator::FilePhase;

// Tail of the unknown-key message for a file record. The order matters twice: the text is compared
// word for word, and the array form of a file reads its elements in this same order, so `copyId`
// is element 6 counted from zero and `errorReason` is the last.
const std::string kFileKeys =
    "one of `downloadableId`, `fileName`, `phase`, `downloadId`, `errorCode`, `entryId`, `copyId`, "
    "`expectedSha256`, `artifactSha256`, `replaced`, `errorReason`";
// Shared tail of the unknown-phase messages, for a file read alone and for one inside a
// checkpoint. A new phase changes this text and also the modulus used when the generated
// checkpoints draw a phase.
const std::string kPhases =
    "one of `queued`, `downloading`, `downloaded`, `inspecting`, `stored`, `failed`, `cancelled`, `unconfirmed`";

// Builds a file with only id, name and phase set, so the optional texts stay absent. The quotes in
// the name make each written form go through string escaping.
dl::File file(std::int64_t id, FilePhase phase) {
  dl::File f;
  f.downloadable_id = id;
  f.file_name = "Avatar \"v2\".zip";
  f.phase = phase;
  return f;
}

// Fixture shared by the writer and loader tests. It pairs a file whose optionals are all absent
// with one that has several filled in, so both the null and the text branches of the writers run.
// The adoption task is left absent.
dl::Checkpoint checkpoint() {
  dl::Checkpoint c{"0.1", "library.download", "library-download-b1", "booth:123", {}, std::nullopt};
  c.files.push_back(file(7, FilePhase::Queued));
  // The negative id is deliberate: ids are signed 64-bit numbers, and the readers accept values
  // below zero.
  dl::File stored = file(-3, FilePhase::Stored);
  stored.copy_id = "copy-1";
  stored.artifact_sha256 = "sha256:" + std::string(64, 'c');
  stored.replaced = true;
  c.files.push_back(stored);
  return c;
}

// Each row holds a name, the JSON text, the expected message and sometimes a check on the value
// read. An empty message means the text must read.
TEST(DownloadCheckpoint, FileReadingRules) {
  // Stops right after the `phase` key, so each row supplies the phase value, the remaining members
  // and the closing brace.
  const std::string head = R"({"downloadableId":1,"fileName":"a.zip","phase":)";
  // Only `errorReason` may be left off the end of the array form: ten elements read and leave it
  // absent, eleven set it, nine fail because `replaced` is then missing, and twelve are too many.
  // The nine-element message still names 11, the full count. An id is checked by its JSON number
  // kind as well as its range, so 12.0 is refused although it is whole.
  acquisition_cases::run<dl::File>({
      {"optional texts absent", head + R"("queued","replaced":false})", "",
       [](const dl::File& f) { EXPECT_EQ(f, (dl::File{1, "a.zip", FilePhase::Queued})); }},
      {"phase as one-key object", head + R"({"stored":null},"replaced":true})", "",
       [](const dl::File& f) { EXPECT_EQ(f.phase, FilePhase::Stored); }},
      {"phase object with a value", head + R"({"stored":true},"replaced":true})",
       "invalid type: boolean `true`, expected unit"},
      {"phase object with two keys", head + R"({"stored":null,"failed":null},"replaced":true})",
       "invalid value: map, expected map with a single key"},
      {"phase capitalised", head + R"("Stored","replaced":true})", "unknown variant `Stored`, expected " + kPhases},
      {"missing replaced", head + R"("queued"})", "missing field `replaced`"},
      {"extra key", head + R"("queued","replaced":false,"note":1})", "unknown field `note`, expected " + kFileKeys},
      {"id -1", R"({"downloadableId":-1,"fileName":"a","phase":"queued","replaced":false})", "",
       [](const dl::File& f) { EXPECT_EQ(f.downloadable_id, -1); }},
      {"id above i64", R"({"downloadableId":9223372036854775808,"fileName":"a","phase":"queued","replaced":false})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"id 12.0", R"({"downloadableId":12.0,"fileName":"a","phase":"queued","replaced":false})",
       "invalid type: floating point `12.0`, expected i64"},
      {"array of ten", R"([1,"a","queued",null,null,null,"c",null,null,false])", "",
       [](const dl::File& f) { EXPECT_EQ(f.copy_id, "c"); }},
      {"array of nine", R"([1,"a","queued",null,null,null,null,null,null])",
       "invalid length 9, expected struct File with 11 elements"},
      {"array of eleven", R"([1,"a","queued",null,null,null,null,null,null,false,"why"])", "",
       [](const dl::File& f) { EXPECT_EQ(f.error_reason, "why"); }},
      {"array of twelve", R"([1,"a","queued",null,null,null,null,null,null,false,null,null])",
       "invalid length 12, expected fewer elements in array"},
      {"a reason read, absent or null", head + R"("failed","replaced":false,"errorReason":null})", "",
       [](const dl::File& f) { EXPECT_FALSE(f.error_reason); }},
  });
}

TEST(DownloadCheckpoint, CheckpointReadingRules) {
  // Left without its closing brace so rows can add members after `files`. The object form may omit
  // `adoptionTaskId` or give null, while the array form must carry all six elements, with null
  // standing for no task.
  const std::string head = R"({"schemaVersion":"0.1","operation":"library.download","batchId":"b","productId":"p","files":[])";
  acquisition_cases::run<dl::Checkpoint>({
      {"adoption task missing", head + "}", "",
       [](const dl::Checkpoint& c) { EXPECT_FALSE(c.adoption_task_id); }},
      {"adoption task null", head + R"(,"adoptionTaskId":null})", "",
       [](const dl::Checkpoint& c) { EXPECT_FALSE(c.adoption_task_id); }},
      {"extra key", head + R"(,"x":1})",
       "unknown field `x`, expected one of `schemaVersion`, `operation`, `batchId`, `productId`, `files`, "
       "`adoptionTaskId`"},
      {"files null", R"({"schemaVersion":"0.1","operation":"o","batchId":"b","productId":"p","files":null})",
       "invalid type: null, expected a sequence"},
      {"a bad file fails the whole", R"(["0.1","o","b","p",[[1,"a","gone",null,null,null,null,null,null,false]],null])",
       "unknown variant `gone`, expected " + kPhases},
      {"array of five", R"(["0.1","o","b","p",[]])", "invalid length 5, expected struct Checkpoint with 6 elements"},
  });
}

TEST(DownloadCheckpoint, WritersAndTheDirectCompactText) {
  const dl::Checkpoint c = checkpoint();
  const Value v = kiv::json::to_value(c);
  // An absent adoption task is written as an explicit null, so the key is still present in the
  // output.
  EXPECT_TRUE(v["adoptionTaskId"].is_null());
  // Ten of the eleven file keys are written here. The absent `downloadId` on the next line is
  // present as null, so absence is not handled alike for all optionals: one key is dropped,
  // matching the array reader, which accepts ten elements without `errorReason`.
  EXPECT_EQ(v["files"][0].size(), 10u);
  EXPECT_TRUE(v["files"][0]["downloadId"].is_null());
  record_round_trip::expect_round_trips(c);
  // The direct writer builds its text separately from the value writer, so a change to a key, the
  // key order or the escaping in one must be made in the other too.
  EXPECT_EQ(dl::write_checkpoint_compact(c), kiv::json::to_compact(c));

  // Generated checkpoints: the direct text is the value's compact text.
  std::mt19937_64 rng(55);
  // Draws an optional text from four kinds: absent, empty, awkward characters, or a plain id.
  // Absent and empty are kept apart because one is written as null and the other as "". The
  // awkward one mixes a quote, a backslash, a newline, the control byte 0x01, the byte 0x7f and a
  // three-byte UTF-8 character, which cover the different escaping cases.
  auto text = [&]() -> std::optional<std::string> {
    switch (rng() % 4) {
      case 0: return std::nullopt;
      case 1: return std::string();
      case 2: return std::string("q\"\\\n\x01\x7f") + "\xe3\x81\x82";
      default: return "id-" + std::to_string(rng());
    }
  };
  // The generator has a fixed seed, so a failing round comes back on the next run. Adding or
  // reordering draws inside the loop changes every checkpoint generated after that point.
  for (int n = 0; n < 200; ++n) {
    dl::Checkpoint g{"0.1", "library.download", "", "booth:1", {}, text()};
    // The batch id is not optional, so an absent draw is turned into empty text.
    g.batch_id = text().value_or("");
    // Zero to three files, which covers the empty list as well as the separators between several.
    const auto files = rng() % 4;
    for (std::uint64_t i = 0; i < files; ++i) {
      dl::File f;
      // The cast uses all 64 drawn bits, so negative ids turn up as well as large positive ones.
      f.downloadable_id = static_cast<std::int64_t>(rng());
      f.file_name = text().value_or("");
      // Eight phases, reached by number. A phase appended to the enum would not be drawn until
      // this modulus is raised.
      f.phase = static_cast<FilePhase>(rng() % 8);
      f.download_id = text();
      f.error_code = text();
      f.entry_id = text();
      f.copy_id = text();
      f.expected_sha256 = text();
      f.artifact_sha256 = text();
      f.replaced = rng() % 2;
      f.error_reason = text();
      g.files.push_back(f);
    }
    // Two separate properties are checked: the direct text equals the value's compact text, and
    // reading that text gives back an equal checkpoint. The second catches a loss that both
    // writers would share.
    ASSERT_EQ(dl::write_checkpoint_compact(g), kiv::json::to_compact(g));
    auto back = kiv::json::from_text<dl::Checkpoint>(dl::write_checkpoint_compact(g));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(*back, g);
  }
  // The smallest 64-bit id has no positive counterpart in the same type, so a number writer that
  // negates first and prints afterwards would overflow on it.
  dl::File extremes = file(std::numeric_limits<std::int64_t>::min(), FilePhase::Unconfirmed);
  std::string out;
  // The function appends to the string it is given, so `out` must start empty for the comparison
  // with a single file's text to hold.
  dl::append_file_compact(out, extremes);
  EXPECT_EQ(out, kiv::json::to_compact(extremes));
  EXPECT_NE(out.find("-9223372036854775808"), std::string::npos);
}

TEST(DownloadParameters, BeginStatusObserveAndTargets) {
  // `replacementTargets` may be missing, in an object or as the fifth array element, and then
  // reads as an empty list; null is refused because the field is a list and not an optional. The
  // extra-key row also lacks required fields, yet the unknown key is what gets reported. A target
  // is itself read from a pair, id first and copy id second.
  acquisition_cases::run<dl::Begin>({
      {"no replacement targets", R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[1,-2]})", "",
       [](const dl::Begin& b) {
         EXPECT_EQ(b.downloadable_ids, (std::vector<std::int64_t>{1, -2}));
         EXPECT_TRUE(b.replacement_targets.empty());
       }},
      {"null replacement targets", R"({"schemaVersion":"0.1","batchId":"b","productId":"p","downloadableIds":[],"replacementTargets":null})",
       "invalid type: null, expected a sequence"},
      {"extra key", R"({"schemaVersion":"0.1","note":1})",
       "unknown field `note`, expected one of `schemaVersion`, `batchId`, `productId`, `downloadableIds`, "
       "`replacementTargets`"},
      {"array of four", R"(["0.1","b","p",[3]])", ""},
      {"array of five", R"(["0.1","b","p",[3],[[3,"c"]]])", "",
       [](const dl::Begin& b) { EXPECT_EQ(b.replacement_targets, (std::vector<dl::Target>{{3, "c"}})); }},
      {"array of three", R"(["0.1","b","p"])", "invalid length 3, expected struct Begin with 5 elements"},
      {"array of six", R"(["0.1","b","p",[],[],null])", "invalid length 6, expected fewer elements in array"},
      {"float id", R"(["0.1","b","p",[1.0]])", "invalid type: floating point `1.0`, expected i64"},
      {"target with a string first", R"(["0.1","b","p",[],[["c",3]]])", "invalid type: string \"c\", expected i64"},
  });
  // When several required fields are missing, the message names the first in field order: without
  // batch and outcome it is `batchId`. `downloadId` may be absent or null in an object, but the
  // array form needs its slot, so four elements are too few.
  acquisition_cases::run<dl::Observe>({
      {"null download id", R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1,"outcome":"settled","downloadId":null})",
       "", [](const dl::Observe& o) { EXPECT_FALSE(o.download_id); }},
      {"one-key outcome", R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1,"outcome":{"settled":null}})", "",
       [](const dl::Observe& o) { EXPECT_EQ(o.outcome, kiv::orchestrator::Observation::Settled); }},
      {"without outcome", R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1})", "missing field `outcome`"},
      {"without batch and outcome", R"({"schemaVersion":"0.1","downloadableId":1})", "missing field `batchId`"},
      {"unknown outcome", R"({"schemaVersion":"0.1","batchId":"b","downloadableId":1,"outcome":"finished"})",
       "unknown variant `finished`, expected one of `started`, `settled`, `initiation_failed`, `cancelled`, "
       "`unconfirmed`"},
      {"array of four", R"(["0.1","b",1,"started"])", "invalid length 4, expected struct Observe with 5 elements"},
  });
  acquisition_cases::run<dl::Status>({
      {"array", R"(["0.1","b"])", ""},
      {"short", R"(["0.1"])", "invalid length 1, expected struct Status with 2 elements"},
      {"flag", "true", "invalid type: boolean `true`, expected struct Status"},
  });
  // Round trips cover negative ids, a filled target list and a filled download id, beside the
  // reading rows above that use absent ones.
  record_round_trip::expect_round_trips(dl::Begin{"0.1", "b", "p", {1, -1}, {{1, "c"}}});
  record_round_trip::expect_round_trips(dl::Observe{"0.1", "b", 4, kiv::orchestrator::Observation::Unconfirmed, "d"});
  record_round_trip::expect_round_trips(dl::Status{"0.1", "b"});
}

// Nanoseconds of a full second or more are carried into the seconds, so 1 s with 1500000000 ns
// reads as 2 s and 500000000 ns. There are two overflow messages: 18446744073709551615 s plus a
// carry of 4 no longer fits u64 and fails on the epoch offset, while 18446744073709551614 s plus a
// carry of 1 still fits and fails on the tick limit. At 910692730085 s the last accepted tick
// count is 4775807, so nanoseconds 477580700 to 477580799 pass and 477580800 is refused.
TEST(TimeInstant, CarriesNanosAndKeepsTheWindowsLimit) {
  // An empty `error` means the text must read and equal `expected`; rows that expect a failure
  // leave `expected` at its default, where it is not looked at.
  struct Row {
    std::string text;
    std::string error;
    SystemTime expected{};
  };
  // 116444736000000000 + secs * 10^7 + nanos / 100 must fit in i64.
  const std::vector<Row> rows = {
      {R"({"secs_since_epoch":1,"nanos_since_epoch":1500000000})", "", {2, 500000000}},
      {R"([5,999999999])", "", {5, 999999999}},
      {R"({"nanos_since_epoch":0,"secs_since_epoch":0})", "", {0, 0}},
      {R"([18446744073709551615,4000000000])", "overflow deserializing SystemTime epoch offset"},
      {R"([18446744073709551614,1000000000])", "overflow deserializing SystemTime"},
      {R"([910692730085,477580700])", "", {910692730085, 477580700}},
      {R"([910692730085,477580799])", "", {910692730085, 477580799}},
      {R"([910692730085,477580800])", "overflow deserializing SystemTime"},
      {R"([910692730086,0])", "overflow deserializing SystemTime"},
      {R"([910692730084,1477580799])", "", {910692730085, 477580799}},
      {R"({"secs_since_epoch":1})", "missing field `nanos_since_epoch`"},
      {R"([1])", "invalid length 1, expected struct SystemTime with 2 elements"},
      {R"([1,4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {R"([-1,0])", "invalid value: integer `-1`, expected u64"},
      {R"({"secs_since_epoch":1,"nanos_since_epoch":0,"x":0})",
       "unknown field `x`, expected `secs_since_epoch` or `nanos_since_epoch`"},
      {R"("1970")", "invalid type: string \"1970\", expected struct SystemTime"},
  };
  // The assertions inside this loop end the whole test at the first row that fails them, so later
  // rows do not run; the trace names the row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // The parse result is dereferenced unchecked, so each row must be well-formed JSON. The errors
    // under test come from reading the parsed value, not from parsing.
    auto read = kiv::json::from_value<SystemTime>(*kiv::json::parse(row.text));
    if (row.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, row.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, row.error);
    }
  }
}

// These records differ from the checkpoint and parameter ones, where an unknown key is an error:
// here unknown keys are passed over, in the proof and in its nested stamp, whatever value they
// hold. Missing fields and wrong array lengths still fail.
TEST(ReconcileProof, ProofsAndStampsSkipUnknownKeys) {
  // Gives no `created` key, which must read as absent, and writes `modified` in the array form of
  // a time. In a stamp's array form `created` needs its place, so four elements are refused and
  // null is used instead.
  const std::string stamp = R"({"location":"L","expected":"E","length":5,"modified":[1,0],"extra":[1,2]})";
  acquisition_cases::run<dl::Proof>({
      {"extra keys skipped", R"({"copyId":"c","stamp":)" + stamp + R"(,"outcome":"present","more":{}})", "",
       [](const dl::Proof& p) {
         EXPECT_EQ(p.stamp.length, 5u);
         EXPECT_FALSE(p.stamp.created);
       }},
      {"created null", R"(["c",["L","E",5,[1,0],null],"changed"])", ""},
      {"created carried", R"(["c",["L","E",5,[1,0],{"secs_since_epoch":1,"nanos_since_epoch":1500000000}],"x"])", "",
       [](const dl::Proof& p) { EXPECT_EQ(p.stamp.created, (SystemTime{2, 500000000})); }},
      {"without modified", R"({"copyId":"c","stamp":{"location":"L","expected":"E","length":5},"outcome":"o"})",
       "missing field `modified`"},
      {"stamp array of four", R"(["c",["L","E",5,[1,0]],"o"])", "invalid length 4, expected struct Stamp with 5 elements"},
      {"proof not a record", "[]", "invalid length 0, expected struct Proof with 3 elements"},
  });
  record_round_trip::expect_round_trips(dl::Proof{"c", {"L", "E", 9, {3, 4}, SystemTime{5, 6}}, "present"});
}

// The steps build on one task's growing event history, so their order matters: unknown task, task
// without a checkpoint, checkpoint followed by another event, then an unreadable checkpoint.
TEST(DownloadLoaders, BatchCheckpointLoader) {
  acquisition_cases::EventStore events;
  const std::string id = "library-download-b1";
  EXPECT_EQ(dl::load_download_batch_checkpoint(events.store(), id).error(), "batch_not_found");
  events.create(id);
  // An event that holds a single file is not a checkpoint, so the batch still counts as not found
  // although its task now exists.
  events.record(id, Value{{"libraryFile", kiv::json::to_value(file(1, FilePhase::Queued))}});
  EXPECT_EQ(dl::load_download_batch_checkpoint(events.store(), id).error(), "batch_not_found");
  events.record(id, kiv::json::to_value(checkpoint()));
  // Recorded after the checkpoint under another operation. The loader must look past it, so taking
  // simply the newest event would not do.
  events.record(id, Value{{"operation", "library.expandArchive"}});
  auto loaded = dl::load_download_batch_checkpoint(events.store(), id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, checkpoint());
  Value bad = kiv::json::to_value(checkpoint());
  // This is 2^63, one more than a signed 64-bit id can hold. The event still looks like a
  // checkpoint but does not read, and the loader reports `store_failed` instead of falling back to
  // the earlier good one.
  bad["files"][0]["downloadableId"] = 9223372036854775808u;
  events.record(id, bad);
  EXPECT_EQ(dl::load_download_batch_checkpoint(events.store(), id).error(), "store_failed");
}

TEST(DownloadLoaders, LatestProofPerCopy) {
  acquisition_cases::EventStore events;
  // The stamps are identical throughout; the outcome text serves as a marker that shows which
  // recorded proof was chosen.
  auto proof = [](const std::string& copy, const std::string& outcome) {
    return Value{{"operation", "library.reconcileSources"},
                 {"proof", kiv::json::to_value(dl::Proof{copy, {"L", "E", 1, {1, 0}, std::nullopt}, outcome})}};
  };
  // The key is built from the id, so the two tasks do not share one. A failed assertion leaves
  // only this lambda, and the test body carries on after it.
  auto task = [&](const std::string& id) {
    auto r = kiv::orchestrator::record_idempotent_task_command(
        events.store(), "library.reconcileSources", "key-" + id, "fp", {id, id, "2026-01-01T00:00:00.000Z"},
        Value::object());
    ASSERT_TRUE(r) << r.error().to_string();
  };
  // Task b is created before task a, against the order of their ids. Choosing by creation order
  // would therefore give `a-same` for c2 instead of `b-same`.
  task("library-reconcile:b");
  task("library-reconcile:a");
  // Later occurrence time wins over task id; equal times: later task id,
  // then higher revision.
  events.record("library-reconcile:b", proof("c1", "b-early"), "2026-01-01T00:00:01.000Z");
  // The later time is put on the lower task id, so c1 comes out wrong if ids are compared before
  // times.
  events.record("library-reconcile:a", proof("c1", "a-late"), "2026-01-01T00:00:05.000Z");
  events.record("library-reconcile:a", proof("c2", "a-same"), "2026-01-01T00:00:03.000Z");
  events.record("library-reconcile:b", proof("c2", "b-same"), "2026-01-01T00:00:03.000Z");
  // Same copy, same task and same time: only the revision separates these two, and the second must
  // win.
  events.record("library-reconcile:b", proof("c3", "first"), "2026-01-01T00:00:03.000Z");
  events.record("library-reconcile:b", proof("c3", "second"), "2026-01-01T00:00:03.000Z");
  // A proof that does not read is skipped; the earlier one stays.
  Value broken = proof("c3", "broken");
  // Without `modified` the stamp no longer reads. The event has the newest time, so it would
  // replace `second` if the loader accepted it, and the whole load would fail if an unreadable
  // proof were an error, as it is for a batch checkpoint.
  broken["proof"]["stamp"].erase("modified");
  events.record("library-reconcile:b", broken, "2026-01-01T00:00:09.000Z");
  // The right operation but no proof at all; this too must be passed over without failing the
  // load.
  events.record("library-reconcile:b", Value{{"operation", "library.reconcileSources"}}, "2026-01-01T00:00:09.000Z");
  auto latest = dl::load_latest_reconcile_proofs(events.store());
  ASSERT_TRUE(latest) << latest.error();
  ASSERT_EQ(latest->size(), 3u);
  EXPECT_EQ(latest->at("c1").outcome, "a-late");
  EXPECT_EQ(latest->at("c2").outcome, "b-same");
  EXPECT_EQ(latest->at("c3").outcome, "second");
}

// The download event's reading messages reach the front end word for word.
TEST(DownloadEventReader, MessagesAreContract) {
  using kiv::zov_store::DownloadEventV01;
  // The seven required members, without braces so that further members can be joined on. Together
  // with the seven nullable ones below they make up the 14 fields of the event.
  const std::string req =
      R"("schemaVersion":"0.1","kind":"download.started","downloadId":"d","attempt":1,"sourceUrl":"u","resumable":false,"occurredAt":"t")";
  const std::string nulls =
      R"(,"initiatedFromPageUrl":null,"urlChain":null,"suggestedFileName":null,"storedPath":null,"expectedBytes":null,"receivedBytes":null,"failureKind":null)";
  // Adds one member to an otherwise complete event, so an error can come only from that member.
  auto with = [&](const std::string& member) { return "{" + req + "," + member + "}"; };
  const std::string keys =
      "one of `schemaVersion`, `kind`, `downloadId`, `attempt`, `sourceUrl`, `initiatedFromPageUrl`, `urlChain`, "
      "`suggestedFileName`, `storedPath`, `expectedBytes`, `receivedBytes`, `resumable`, `failureKind`, `occurredAt`";
  // The event with its nullable members left out, used as the reference that explicit nulls must
  // equal.
  const DownloadEventV01 bare = *kiv::json::from_value<DownloadEventV01>(*kiv::json::parse("{" + req + "}"));
  // Several rows hold just one bad member: its value is reported although required fields are
  // missing too, so missing fields are looked for only after the members present have been read.
  // With two missing, `downloadId` is named before `occurredAt`, following field order. An empty
  // `urlChain` stays an empty list, distinct from an absent one. The array form needs all 14
  // elements because the last, `occurredAt`, is required.
  acquisition_cases::run<DownloadEventV01>({
      {"nulls read as absent", "{" + req + nulls + "}", "",
       [&](const DownloadEventV01& e) { EXPECT_EQ(e, bare); }},
      {"extra key", with(R"("extra":1)"), "unknown field `extra`, expected " + keys},
      {"unknown kind", R"({"kind":"download.done"})",
       "unknown variant `download.done`, expected one of `download.started`, `download.progress`, "
       "`download.interrupted`, `download.completed`, `download.cancelled`, `download.failed`"},
      {"kind object", R"({"schemaVersion":"0.1","kind":{"download.completed":null},"downloadId":"d","attempt":1,"sourceUrl":"u","resumable":false,"occurredAt":"t"})",
       "", [](const DownloadEventV01& e) { EXPECT_EQ(e.kind, kiv::zov_store::DownloadEventKind::Completed); }},
      {"kind null", R"({"kind":null})", "invalid type: null, expected string or map"},
      {"unknown failure kind", with(R"("failureKind":"network")"),
       "unknown variant `network`, expected `policy` or `unknown`"},
      {"attempt too big", R"({"attempt":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"attempt float", R"({"attempt":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {"received max", with(R"("receivedBytes":18446744073709551615)"), ""},
      {"received -1", with(R"("receivedBytes":-1)"), "invalid value: integer `-1`, expected u64"},
      {"resumable text", R"({"resumable":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"empty chain", with(R"("urlChain":[])"), "",
       [](const DownloadEventV01& e) { EXPECT_EQ(e.url_chain, std::vector<std::string>{}); }},
      {"chain element", with(R"("urlChain":["a",2])"), "invalid type: integer `2`, expected a string"},
      {"missing two", R"({"schemaVersion":"0.1","kind":"download.started","attempt":1,"sourceUrl":"u","resumable":false})",
       "missing field `downloadId`"},
      {"thirteen", R"(["0.1","download.started","d",1,"u",null,null,null,null,null,null,false,null])",
       "invalid length 13, expected struct DownloadEventV01 with 14 elements"},
      {"fifteen", R"(["0.1","download.started","d",1,"u",null,null,null,null,null,null,false,null,"t",null])",
       "invalid length 15, expected fewer elements in array"},
      {"not a record", "3", "invalid type: integer `3`, expected struct DownloadEventV01"},
  });
}

}  // namespace download_records_test
