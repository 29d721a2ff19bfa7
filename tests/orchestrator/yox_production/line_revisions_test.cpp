// Line revisions: the bound of 50 and its full undo, ids from the clock's
// nanoseconds, the captured state's package versions and summary, and the
// restore digest's bindings.
#include "orchestrator/yox_production/revisions/line_revisions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "production_run_fixtures.hpp"

namespace line_revisions_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// Records revisions on a line in memory and checks what each recording leaves behind. New
// revisions go to the front of the list, so front() is the latest and back() the next to be
// trimmed. The time is passed in with the inputs, which makes the expected ids exact. The value
// returned by a recording holds what it pushed out, and is needed to undo it. The digest tests and
// the comparison of the two state writers then guard the text that a revision's state is turned
// into.
inline SystemTime at_nanos(long long nanos) { return SystemTime(std::chrono::nanoseconds(nanos)); }

// Only the time is chosen here; a test that needs lighting values adds them to the result.
inline RevisionCaptureInputs inputs_at(long long nanos) {
  RevisionCaptureInputs inputs;
  inputs.now = at_nanos(nanos);
  inputs.texture_memory = Value(nullptr);
  return inputs;
}

// The times 1000 to 1048 fill 49 places and 2000 takes the fiftieth without trimming, so 50 itself
// is still allowed. The recording at 3000 then pushes out rev-1000 and leaves rev-1001 as the
// oldest.
TEST(LineRevisions, TheFiftyFirstTrimsTheOldestAndADroppedRecordingPutsItBack) {
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  for (int i = 0; i < 49; ++i) record_line_revision(line, ProductionStepKind::Materials, false, inputs_at(1000 + i));
  ASSERT_EQ(line.revisions.size(), 49U);
  CapturedRevision fiftieth = record_line_revision(line, ProductionStepKind::SdkFix, false, inputs_at(2000));
  EXPECT_EQ(line.revisions.size(), 50U);
  EXPECT_TRUE(fiftieth.trimmed.empty());

  // A copy of the full list, because the undo is judged on content and order and not just on the
  // count.
  const std::vector<ProductionRevision> before = line.revisions;
  CapturedRevision fifty_first = record_line_revision(line, ProductionStepKind::Lighting, false, inputs_at(3000));
  ASSERT_EQ(line.revisions.size(), 50U);
  EXPECT_EQ(line.revisions.front().id, "rev-3000");
  ASSERT_EQ(fifty_first.trimmed.size(), 1U);
  EXPECT_EQ(fifty_first.trimmed[0].id, "rev-1000");  // the oldest
  EXPECT_EQ(line.revisions.back().id, "rev-1001");

  // Has to remove the new front entry and put the trimmed one back at the end. Removing alone
  // would leave 49 revisions and lose rev-1000 for good.
  drop_captured_revision(line, fifty_first);
  EXPECT_EQ(line.revisions, before);
}

// An underscore is added until the id is free in this line: the second recording finds the plain
// id taken, the third finds both taken and ends with two.
TEST(LineRevisions, IdsFromEqualTimesGainUnderscoresAndTimesBeforeTheEpochReadZero) {
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  const long long nanos = 1'700'000'000'123'456'789LL;
  const std::vector<std::string> expected = {"rev-1700000000123456789", "rev-1700000000123456789_",
                                             "rev-1700000000123456789__"};
  for (const std::string& id : expected) {
    EXPECT_EQ(record_line_revision(line, ProductionStepKind::Materials, false, inputs_at(nanos)).id, id);
  }
  // The shown time is cut to milliseconds (.123), while the id keeps all nine digits (123456789).
  EXPECT_EQ(line.revisions.front().taken_at, "2023-11-14T22:13:20.123Z");
  // Five nanoseconds before the epoch is held at zero, so the id has no minus sign.
  EXPECT_EQ(new_line_revision_id(line, at_nanos(-5)), "rev-0");
}

TEST(LineRevisions, CapturedStateAndSummary) {
  struct Case {
    const char* name;
    Value result;
    TextMap versions;
  };
  // Package versions are taken all or nothing: one value that is not text empties the whole map,
  // so "a" is lost along with "b". A result that is null altogether gives an empty map as well,
  // not an error.
  const std::vector<Case> cases = {
      {"texts", Value::parse(R"({"packageVersions":{"b":"2.0","a":"1.0"}})"), TextMap{{"a", "1.0"}, {"b", "2.0"}}},
      {"one number empties it", Value::parse(R"({"packageVersions":{"a":"1.0","b":2}})"), TextMap{}},
      {"not an object", Value::parse(R"({"packageVersions":["a"]})"), TextMap{}},
      {"missing", Value(nullptr), TextMap{}},
  };
  for (const Case& c : cases) {
    ProductionRun line = production_run_fixtures::new_line("n3-1");
    line.result = c.result;
    line.sdk_fixes_applied = {"fix-a"};
    RevisionCaptureInputs inputs = inputs_at(1);
    // Two entries, so the summary must count 2; the value "0" in the second does not keep it from
    // counting.
    inputs.lighting = {{"Assets/A.mat", "0.05", "1"}, {"Assets/B.mat", "0", "1"}};
    record_line_revision(line, ProductionStepKind::EditorSave, true, inputs);
    const ProductionRevision& revision = line.revisions.front();
    EXPECT_EQ(revision.state.package_versions, c.versions) << c.name;
    EXPECT_EQ(revision.before, ProductionStepKind::EditorSave);
    EXPECT_TRUE(revision.edited_in_unity);
    EXPECT_FALSE(revision.state.selection);
    EXPECT_FALSE(revision.state.optimizer);
    EXPECT_EQ(revision.summary.lighting_materials, 2U);
    EXPECT_EQ(revision.summary.sdk_fixes, std::vector<std::string>{"fix-a"});
    // The summary writes an absent avatar as null but leaves out an absent optimizer, so readers
    // must handle both forms.
    const Value summary = kiv::json::to_value(revision.summary);
    EXPECT_TRUE(summary["avatar"].is_null());
    EXPECT_FALSE(summary.contains("optimizer"));
  }
  // Keys of the state in their fixed order (the digest depends on it).
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  record_line_revision(line, ProductionStepKind::Materials, false, inputs_at(1));
  std::vector<std::string> keys;
  const Value state = kiv::json::to_value(line.revisions.front().state);
  // Relies on the JSON value keeping its keys in the order they were written; a sorted object
  // would hide a change of order.
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  const std::vector<std::string> order = {"textureMemory", "faceTrackingManual", "choices", "sources", "selection",
                                          "lighting", "sdkFixes", "packageVersions", "fits", "optimizer"};
  EXPECT_EQ(keys, order);
}

// Changes one input at a time against the same base, so each inequality shows that this input
// alone moves the digest.
TEST(LineRevisions, RestoreDigestMovesWithTheCounterTheFingerprintAndTheState) {
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  record_line_revision(line, ProductionStepKind::Materials, false, inputs_at(1));
  const ProductionRevision revision = line.revisions.front();
  // A failed digest is reported and returned as an empty text. The length check on the base below
  // keeps two such failures from passing as equal.
  auto digest = [&](const ProductionRun& l, const ProductionRevision& r, const std::string& fp) {
    auto d = compute_revision_restore_digest(l, r, fp);
    EXPECT_TRUE(d);
    return d ? *d : std::string();
  };
  const std::string base = digest(line, revision, "kiv-project-tree-v2:a");
  EXPECT_EQ(base.size(), 64U);
  EXPECT_EQ(base, digest(line, revision, "kiv-project-tree-v2:a"));
  EXPECT_NE(base, digest(line, revision, "kiv-project-tree-v2:b"));  // a project file changed
  ProductionRun bumped = line;
  // Only the counter differs, so a digest made before another change to the line no longer fits
  // afterwards.
  bumped.revision += 1;
  EXPECT_NE(base, digest(bumped, revision, "kiv-project-tree-v2:a"));
  ProductionRevision other = revision;
  other.state.sdk_fixes.push_back("fix");
  EXPECT_NE(base, digest(line, other, "kiv-project-tree-v2:a"));
  // The digest of the state alone must move too, without the line or the fingerprint taking part.
  EXPECT_NE(compute_revision_state_digest(revision.state), compute_revision_state_digest(other.state));
}

}  // namespace line_revisions_test

namespace line_revisions_test {

// Two writers produce this text, one directly and one through a JSON value, and they must agree
// byte for byte. A new field of the state has to be added to both, and set here to be compared.
TEST(LineRevisions, StreamedStateTextIsTheRecordsCompactJson) {
  RevisionState full;
  full.texture_memory = Value::parse(R"({"pc":{"Assets/a.png":{"maxSize":1024}}})");
  full.face_tracking_manual = true;
  full.choices = {{"s1", SourceRole::Avatar}, {"s2", SourceRole::Outfit}};
  // The quotes here, and the accented letter, line break and tab further down, put the escaping of
  // both writers to the test.
  full.sources = {{"s1", SourceRole::Avatar, "Mika \"1.2\"", "sha256:00"}};
  full.selection = AssemblySelection{"Assets/Mika.prefab", {}};
  full.lighting = {{"Assets/A.mat", "0.05", "1"}, {"Assets/\u00e9\n.mat", "0", "1e-3"}};
  full.sdk_fixes = {"fix-a"};
  full.package_versions = {{"a", "1.0"}};
  FitObject object;
  object.path = "Armature/Hips/Coat\tL";
  // A fraction, a small exponent and a whole number held as a double, since these are where number
  // formats tend to differ.
  object.local_position = {0.1, -2.5e-7, 3};
  object.local_rotation = {0, 0.7071067811865476, 0, 0.7071067811865476};
  object.local_scale = {1, 1, 1};
  // The first entry repeats an object to need a separator between two, and the second has neither
  // optional text nor objects.
  full.fits = {{"s2", "fit-1", "Loose", {object, object}}, {"s3", std::nullopt, std::nullopt, {}}};
  full.optimizer = true;

  RevisionState empty;
  empty.texture_memory = Value(nullptr);
  // Fits with the optional fields around them absent, which checks the commas where a neighbour is
  // left out or null.
  RevisionState fits_only;
  fits_only.fits = full.fits;
  const std::vector<const RevisionState*> states = {&full, &empty, &fits_only};
  for (const RevisionState* state : states) {
    EXPECT_EQ(write_revision_state_compact(*state), kiv::json::write_compact(kiv::json::to_value(*state)));
  }
}

}  // namespace line_revisions_test
