// The approved-plan, build-record and inspection-evidence stores, and the
// plan hash.
#include "orchestrator/plan_stores/record_stores.hpp"
#include "orchestrator/plan_stores/record_files.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace record_stores_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::orchestrator::RecordStoreError;
using kiv::test_support::read_text;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;
namespace orch = kiv::orchestrator;

// Unwraps the result at once, so it is meant for literals that are known to be valid JSON.
Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// Built from text so that the members keep a fixed order, which the stored file repeats. The
// placeholder hash is accepted by publication and left alone by approval.
Value draft_plan(const std::string& id) {
  return parse(R"({"schemaVersion":"0.3","planId":")" + id +
               R"(","recipeId":"r1","title":"T","status":"draft","planHash":"sha256:x"})");
}

Value build_record(const std::string& id, const std::string& schema = "0.3") {
  return parse(R"({"schemaVersion":")" + schema + R"(","buildId":")" + id + R"(","status":"succeeded"})");
}

TEST(RecordStores, IdentifierRuleIsCheckedBeforeTheDisk) {
  TempDir dir;
  orch::PlanBuildRecordStore store(dir.path() / "records");
  // 128 characters is the longest id accepted, and the list below starts with 129.
  const std::string longest(128, 'a');
  EXPECT_TRUE(orch::write_plan_build_record(store, longest, build_record(longest)));
  // Besides the length limits, a dot, a space, a slash and bytes outside ASCII are refused. A
  // slash in particular would otherwise reach into another folder when the id becomes a file name.
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a.b"), std::string("a b"),
                                std::string("plan/1"), std::string("\xc3\xa9")}) {
    auto read = orch::read_plan_build_record(store, bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().kind, RecordStoreError::Kind::InvalidInput);
    EXPECT_EQ(read.error().text, "invalid build record id");
  }
  orch::ApprovedPlanStore plans(dir.path() / "plans");
  auto approved = orch::approve_plan(plans, "a.b");
  ASSERT_FALSE(approved);
  EXPECT_EQ(approved.error().text, "invalid plan id");
  // The id is turned down before the store touches the disk, so not even its folder has been
  // created.
  EXPECT_FALSE(fs::exists(dir.path() / "plans"));
}

TEST(RecordStores, WriteOnceRefusesAndKeepsTheStoredFile) {
  TempDir dir;
  orch::PlanBuildRecordStore store(dir.path() / "records");
  EXPECT_TRUE(orch::list_plan_build_records(store).value().empty());  // no folder yet
  auto path = orch::write_plan_build_record(store, "b1", build_record("b1"));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.path() / "records" / "b1.json");
  const std::string stored = read_text(*path);
  // The stored text is part of the contract: two spaces of indent, members in the order of the
  // document and a newline at the end.
  EXPECT_EQ(stored, "{\n  \"schemaVersion\": \"0.3\",\n  \"buildId\": \"b1\",\n  \"status\": \"succeeded\"\n}\n");
  EXPECT_FALSE(fs::exists(dir.path() / "records" / ".b1.tmp"));

  struct Case {
    const char* name;
    std::string id;
    Value document;
    RecordStoreError::Kind kind;
    std::string text;
  };
  // The first case shows that equal content is refused too, since any second write under an id
  // counts as a change of history. The others use the free id "b2", so that only the document can
  // be the reason. An array has no schema version and therefore fails at that check, before the
  // identity is compared.
  const Case cases[] = {
      {"identical again", "b1", build_record("b1"), RecordStoreError::Kind::AlreadyExists,
       "build record already exists; history is immutable"},
      {"old schema", "b2", build_record("b2", "0.1"), RecordStoreError::Kind::InvalidInput,
       "unsupported build record schema version"},
      {"not an object", "b2", Value::array(), RecordStoreError::Kind::InvalidInput,
       "unsupported build record schema version"},
      {"identity differs", "b2", build_record("b3"), RecordStoreError::Kind::InvalidInput,
       "buildId mismatch between identity and document"},
  };
  for (const Case& c : cases) {
    auto written = orch::write_plan_build_record(store, c.id, c.document);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().kind, c.kind) << c.name;
    EXPECT_EQ(written.error().text, c.text) << c.name;
  }
  // None of the refused writes may have touched the file, byte for byte.
  EXPECT_EQ(read_text(*path), stored);

  orch::InspectionEvidenceStore evidence(dir.path() / "evidence");
  // Evidence has a schema version of its own. Here "0.3" is refused and "0.1" accepted, the
  // reverse of build records, so the two must not share one constant.
  auto wrong = orch::write_inspection_evidence(
      evidence, "i1", parse(R"({"schemaVersion":"0.3","inspectionId":"i1"})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "unsupported inspection evidence schema version");
  EXPECT_TRUE(orch::write_inspection_evidence(evidence, "i1", parse(R"({"schemaVersion":"0.1","inspectionId":"i1"})")));
}

// A ".<id>.tmp" left by a write that never finished (a killed process) is
// replaced, so the id is not blocked for ever; a write that fails removes
// its own temporary file.
TEST(RecordStores, LeftoverTemporaryFileIsReplacedAndFailedWritesLeaveNone) {
  TempDir dir;
  orch::PlanBuildRecordStore store(dir.path());
  write_text(dir.path() / ".b1.tmp", "partial");
  ASSERT_TRUE(orch::write_plan_build_record(store, "b1", build_record("b1")));
  // Reading the record back proves that the leftover text "partial" did not end up in the new
  // file.
  EXPECT_EQ(orch::read_plan_build_record(store, "b1").value().value(), build_record("b1"));
  EXPECT_FALSE(fs::exists(dir.path() / ".b1.tmp"));

  orch::ApprovedPlanStore plans(dir.path() / "plans");
  ASSERT_TRUE(orch::publish_approved_plan(plans, "p1", draft_plan("p1")));
  write_text(dir.path() / "plans" / ".p1.tmp", "");
  // The value false means that the plan was not approved before this call, so the call did rewrite
  // the file and had to deal with the leftover on the way.
  EXPECT_EQ(orch::approve_plan(plans, "p1").value(), false);
  EXPECT_EQ(orch::read_approved_plan(plans, "p1").value().value()["status"], "approved");
  EXPECT_FALSE(fs::exists(dir.path() / "plans" / ".p1.tmp"));

  // The rename onto a folder fails: the temporary file goes with the failure.
  fs::create_directories(dir.path() / "plans" / "p2.json" / "inside");
  auto failed = orch::write_record_replacing(dir.path() / "plans", "p2", "{}\n");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(dir.path() / "plans" / ".p2.tmp"));
}

// The start-up sweep removes the temporary files of writes killed mid-way,
// and nothing else.
TEST(RecordStores, StaleTemporaryFilesAreSwept) {
  TempDir dir;
  // Only the first two names have the full form, a dot, a valid id and ".tmp". The third has a
  // space in its id, "c.tmp" lacks the dot, and the last two are not temporary files at all.
  for (const char* name : {".a.tmp", ".b-1.tmp", ".x y.tmp", "c.tmp", ".d.json", "e.json"}) {
    write_text(dir.path() / name, "x");
  }
  // A folder stays even when its name fits the pattern, because only files are swept.
  fs::create_directory(dir.path() / ".f.tmp");
  const auto removed = orch::remove_stale_record_temps(dir.path());
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / ".a.tmp"));
  EXPECT_FALSE(fs::exists(dir.path() / ".b-1.tmp"));
  for (const char* kept : {".x y.tmp", "c.tmp", ".d.json", "e.json", ".f.tmp"}) {
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  }
  // A folder that does not exist yet means that there is nothing to sweep, not an error.
  EXPECT_TRUE(orch::remove_stale_record_temps(dir.path() / "missing").empty());
}

TEST(RecordStores, ReadsAbsentFolderAndBadFiles) {
  TempDir dir;
  orch::PlanBuildRecordStore store(dir.path());
  // A record that is not there is a successful read without a value. Errors are kept for files
  // that exist but cannot be used.
  EXPECT_FALSE(orch::read_plan_build_record(store, "none").value().has_value());
  // The comma before the closing brace is the mistake, and the parser meets it on the second line.
  // The error text must pass that position on so that a damaged file can be repaired by hand.
  write_text(dir.path() / "bad.json", "{\"a\": 1,\n  }");
  auto bad = orch::read_plan_build_record(store, "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, RecordStoreError::Kind::InvalidData);
  EXPECT_NE(bad.error().text.find("line 2"), std::string::npos) << bad.error().text;
  fs::create_directory(dir.path() / "dir.json");
  auto folder = orch::read_plan_build_record(store, "dir");
  ASSERT_FALSE(folder);
  // A folder under the record's name is neither an absent record nor bad data, so it gets the
  // general kind.
  EXPECT_EQ(folder.error().kind, RecordStoreError::Kind::Other);
}

TEST(RecordStores, ListingOrderAndNamesThatFailIt) {
  TempDir dir;
  orch::ApprovedPlanStore store(dir.path());
  // Written out of order on purpose. The listing must sort by id, with "a" before "ab" because a
  // shorter id comes before a longer one that starts with it.
  for (const char* name : {"b", "a", "ab"}) write_text(dir.path() / (std::string(name) + ".json"), R"({"planId":")" + std::string(name) + "\"}");
  // The content would not parse, so the listing succeeds only if this file is passed over by its
  // name and never read.
  write_text(dir.path() / ".hidden.json", "not json");
  write_text(dir.path() / "c.txt", "x");
  write_text(dir.path() / "C.JSON", "x");  // "A.JSON" would be a.json itself on Windows
  write_text(dir.path() / ".a.tmp", "x");
  auto listed = orch::list_approved_plans(store);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const Value& doc : *listed) ids.push_back(doc["planId"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab", "b"}));

  // Unlike the files above, these are taken for plans, and an id that breaks the rule fails the
  // whole listing: one has a space, one is empty and one is not valid UTF-8. The content "{}" is
  // fine, so the name alone is the reason.
  for (const char* bad_name : {"x y.json", ".json", "\xff.json"}) {
    write_text(dir.path() / bad_name, "{}");
    auto failed = orch::list_approved_plans(store);
    ASSERT_FALSE(failed) << bad_name;
    EXPECT_EQ(failed.error().text, "invalid plan id") << bad_name;
    // Removed before the next pass, so that each name has to cause the failure by itself.
    fs::remove(dir.path() / bad_name);
  }
}

TEST(ApprovedPlans, PublicationNeverReplacesAPlan) {
  TempDir dir;
  orch::ApprovedPlanStore store(dir.path());
  ASSERT_TRUE(orch::publish_approved_plan(store, "p1", draft_plan("p1")));
  const std::string stored = read_text(dir.path() / "p1.json");

  // Each of these differs from a publishable draft in one member only, so every refusal below has
  // a single cause.
  Value approved = draft_plan("p2");
  approved["status"] = "approved";
  Value old_schema = draft_plan("p2");
  old_schema["schemaVersion"] = "0.2";
  struct Case {
    std::string id;
    Value document;
    RecordStoreError::Kind kind;
    std::string text;
  };
  // Publishing the same draft again is refused as well, and a revised plan needs a new id. The
  // other cases use "p2", which is free, so their errors come from the document: its status, its
  // schema version or its own id.
  const Case cases[] = {
      {"p1", draft_plan("p1"), RecordStoreError::Kind::AlreadyExists,
       "plan already exists; a revised plan is a new plan id"},
      {"p2", approved, RecordStoreError::Kind::InvalidInput, "a new plan must be published as draft"},
      {"p2", old_schema, RecordStoreError::Kind::InvalidInput, "unsupported approved-plan schema version"},
      {"p2", draft_plan("p3"), RecordStoreError::Kind::InvalidInput, "planId mismatch between identity and document"},
  };
  for (const Case& c : cases) {
    auto published = orch::publish_approved_plan(store, c.id, c.document);
    ASSERT_FALSE(published) << c.text;
    EXPECT_EQ(published.error().kind, c.kind);
    EXPECT_EQ(published.error().text, c.text);
  }
  EXPECT_EQ(read_text(dir.path() / "p1.json"), stored);

  // The placement publication uses never replaces a plan that appeared
  // after the existence check.
  auto racing = orch::write_record_once(dir.path(), "p1", "{}\n");
  ASSERT_FALSE(racing);
  EXPECT_EQ(racing.error().kind, RecordStoreError::Kind::AlreadyExists);
  // The call above skips the document checks and goes straight to the placement step, which has to
  // refuse by itself and leave the plan as it was.
  EXPECT_EQ(read_text(dir.path() / "p1.json"), stored);
}

TEST(ApprovedPlans, ApprovalRewritesStatusInPlaceOnce) {
  TempDir dir;
  orch::ApprovedPlanStore store(dir.path());
  ASSERT_TRUE(orch::publish_approved_plan(store, "p1", draft_plan("p1")));
  std::string expected = read_text(dir.path() / "p1.json");
  // The seven characters are the word with both quotes. Nothing else in the file may change, so
  // the order of members, the indent and the stored plan hash must come through approval
  // untouched.
  expected.replace(expected.find("\"draft\""), 7, "\"approved\"");

  auto first = orch::approve_plan(store, "p1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_EQ(read_text(dir.path() / "p1.json"), expected);
  const auto stamp = fs::last_write_time(dir.path() / "p1.json");
  // Moves the file time back by an hour, so that a rewrite would show even on a file system with
  // coarse time stamps. The second approval returns true for "already approved" and must not
  // write.
  fs::last_write_time(dir.path() / "p1.json", stamp - std::chrono::hours(1));
  auto second = orch::approve_plan(store, "p1");
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  EXPECT_EQ(fs::last_write_time(dir.path() / "p1.json"), stamp - std::chrono::hours(1));

  struct Case {
    const char* file;
    RecordStoreError::Kind kind;
    std::string text;
  };
  // Written straight to the disk, because publication accepts only drafts and would never let
  // these states in.
  write_text(dir.path() / "s.json", R"({"status":"superseded"})");
  write_text(dir.path() / "u.json", R"({"status":"arch\"ived"})");
  write_text(dir.path() / "n.json", R"({"planId":"n"})");
  write_text(dir.path() / "k.json", R"({"status":3})");
  // A known status that forbids approval is the caller's mistake, while an unknown one means bad
  // data in the file. A missing status and one that is not a string both read as None. In the "u"
  // case the status holds a quote character, which the message shows escaped.
  const Case cases[] = {
      {"s", RecordStoreError::Kind::InvalidInput, "plan is superseded and cannot be approved"},
      {"u", RecordStoreError::Kind::InvalidData, "unknown plan status Some(\"arch\\\"ived\")"},
      {"n", RecordStoreError::Kind::InvalidData, "unknown plan status None"},
      {"k", RecordStoreError::Kind::InvalidData, "unknown plan status None"},
  };
  for (const Case& c : cases) {
    auto result = orch::approve_plan(store, c.file);
    ASSERT_FALSE(result) << c.file;
    EXPECT_EQ(result.error().kind, c.kind) << c.file;
    EXPECT_EQ(result.error().text, c.text) << c.file;
  }
  auto missing = orch::approve_plan(store, "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, RecordStoreError::Kind::NotFound);
}

TEST(PlanHash, VectorsAndSwapRemoval) {
  // A fixed digest pins the hash of a whole plan, so a change in how the text is built or which
  // members are left out shows up here. Hashes already stored in plans would no longer match after
  // such a change.
  EXPECT_EQ(orch::compute_plan_hash(parse(
                R"({"schemaVersion":"0.3","planId":"p1","recipeId":"r1","recipeRevision":1,"status":"approved","planHash":"x"})")),
            "sha256:e4e0cb480a8253d2ea05458f87599abc465d9c3839e27042727161048bbd02aa");
  // The digest is taken over the compact text of the value, here just the two characters "{}".
  EXPECT_EQ(orch::digest_json_value_sha256(Value::object()),
            "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // status, b, planHash, a: "a" takes the place of "status", then "planHash"
  // is the last member and simply goes.
  EXPECT_EQ(orch::compute_plan_hash(parse(R"({"status":1,"b":2,"planHash":3,"a":4})")),
            orch::digest_json_value_sha256(parse(R"({"a":4,"b":2})")));
  // Without a plan hash only one removal takes place: "y", the last member, moves into the place
  // of "status", giving y, x and not x, y.
  EXPECT_EQ(orch::compute_plan_hash(parse(R"({"status":1,"x":2,"y":3})")),
            orch::digest_json_value_sha256(parse(R"({"y":3,"x":2})")));
  // Status and stored hash do not count, so approving a plan keeps its hash valid. Both sides come
  // down to {"a":1}.
  EXPECT_EQ(orch::compute_plan_hash(parse(R"({"a":1,"status":"draft"})")),
            orch::compute_plan_hash(parse(R"({"a":1,"status":"approved","planHash":"q"})")));
  // The order of members is part of the hash, so equal content in another order gives another
  // result. A rewrite that sorted the members would therefore change it.
  EXPECT_NE(orch::compute_plan_hash(parse(R"({"a":1,"b":2})")), orch::compute_plan_hash(parse(R"({"b":2,"a":1})")));
  EXPECT_NE(orch::compute_plan_hash(parse(R"({"a":{"b":[1]}})")), orch::compute_plan_hash(parse(R"({"a":{"b":[2]}})")));
  // A value that is not an object has no members to remove and is hashed as it is. The length is
  // the 7 characters of "sha256:" plus 64 hex digits.
  EXPECT_EQ(orch::compute_plan_hash(parse("[1]")).size(), 71u);
}

}  // namespace record_stores_test
