// The restore reviews: the refusals of a version restore in their order,
// the shape of its answer (five steps, the warning, the fits), its digest,
// and the restore-point review with its pre-patch offer.
#include "orchestrator/yox_production/revisions/restore_review.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "step_frame_fixture.hpp"

namespace restore_review_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::detail_of;

// A version of the finished line that wore the coat alone, with one
// lighting entry, the fixes A and B and the optimizer on.
ProductionRevision coat_only_revision(const ProductionRun& line) {
  // The line must have a selection with at least one outfit, since both are read without a check.
  // Sources and choices are copied from the line, so a review finds no difference in them unless a
  // test makes one.
  ProductionRevision revision;
  revision.id = "rev-100";
  revision.before = ProductionStepKind::OutfitRemoval;
  revision.taken_at = "2026-03-01T10:05:00.000Z";
  revision.state.choices = line.choices;
  for (const PreparedSource& source : line.sources) revision.state.sources.push_back(revision_source_from(source));
  revision.state.selection = AssemblySelection{line.selection->avatar_prefab, {line.selection->outfits[0]}};
  revision.state.lighting = {{"Assets/Coat/Coat.mat", "0.05", "1"}};
  revision.state.sdk_fixes = {"Fix A", "Fix B"};
  // Two fits for the same source, one of them without an id or name, so the answer has to keep
  // both entries and write null for the missing values.
  revision.state.fits = {{"s2", "fit-coat", "Loose", {}}, {"s2", std::nullopt, std::nullopt, {}}};
  revision.state.optimizer = true;
  revision.summary.avatar = "Mika";
  revision.summary.outfits = {"Coat"};
  return revision;
}

// The line's last inspection reports the body texture at 1024.
Value body_texture_report() {
  // The recorded settings of a version are compared with this report, so a version that recorded
  // another maxSize for the same platform and path counts as different.
  return Value::parse(R"([{"platform":"pc","textures":[{"path":"Assets/Mika/Body.png","width":2048,"height":2048,
      "format":"BC7","maxSize":1024,"mipmap":true}]}])");
}

// Gives each test a line with one retained version and a restore point, snap-7. The line already
// has Fix A, while the version lists Fix A and Fix B, which leaves one fix to replay.
class RestoreReviewTest : public step_frame_fixture::StepFrameTest {
 protected:
  RestoreReviewTest() {
    edit_line([](ProductionRun& line) {
      line.sdk_fixes_applied = {"Fix A"};
      line.revisions = {coat_only_revision(line)};
      line.snapshot_id = "snap-7";
    });
  }
  // The library still holds every recorded source unchanged.
  void library_unchanged() {
    // The host answers package hashes from a queue, and a version review takes one for each
    // recorded source. This therefore has to be called again before every review that gets as far
    // as the library.
    const ProductionRun line = stored();
    for (const RevisionSource& source : line.revisions.front().state.sources) {
      host->package_hashes.push(std::optional<std::string>(source.sha256));
    }
  }
  kiv::Result<Value, AppErrorV1> review(const std::string& revision_id = "rev-100") {
    return review_line_restore(service(), kRun, revision_id);
  }
};

// Several cases carry a later fault as well as the expected one, so the code that comes back shows
// which check ran first.
TEST_F(RestoreReviewTest, RefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::function<void(ProductionRun&)> edit;
    // An empty entry means that the library no longer has the package. The list stays empty where
    // the refusal comes before the library is asked.
    std::vector<std::optional<std::string>> library;  // digests the library answers, in order
    bool line_patched;
    const char* revision_id;
    std::string code;
    std::string detail;
  };
  // These are the digests recorded for the line's three sources, in their order. Queueing all
  // three lets a case pass the library check and reach the checks behind it.
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string d(64, 'd');
  const std::string line_patch_text =
      "This line contains an opaque creator patch. Recipe saving, assembly, material replacement and version replay "
      "cannot reproduce it. Use the retained full restore point or prepare a separate line from original materials "
      "and reapply the patch.";
  // The order shown is: settled line, known version, sources, patch on the line, patch in the
  // version. The first three cases also have a patched line, and the fourth has both patches, yet
  // each reports its earliest fault. The id rev-1000 also shows that rev-100 is not matched by its
  // beginning. The source case expects all three packages in one message, so the check must not
  // stop at the first.
  const std::vector<Case> cases = {
      {"unsettled line", [](ProductionRun& line) { line.phase = "assembling"; }, {}, true, "rev-100",
       "inspect_required", "Reinspect interrupted work before reviewing a restore."},
      {"unknown version", [](ProductionRun&) {}, {}, true, "rev-1000", "revision_missing",
       "This version record is no longer retained. Review the line's current versions."},
      {"missing and changed sources", [](ProductionRun&) {}, {std::nullopt, std::string(64, 'e'), std::nullopt}, true,
       "rev-100", "revision_source_missing",
       "This version's original packages are unavailable: Mika 1.2 is no longer in the library, Coat 2 changed in "
       "the library, Hat 1 is no longer in the library. Supply these exact original packages in the library, then "
       "retry."},
      {"line patch before version patch",
       [](ProductionRun& line) { line.revisions.front().state.face_tracking_manual = true; }, {a, b, d}, true,
       "rev-100", "face_tracking_manual_replay", line_patch_text},
      {"version patch", [](ProductionRun& line) { line.revisions.front().state.face_tracking_manual = true; },
       {a, b, d}, false, "rev-100", "face_tracking_manual_replay",
       "This version contains an opaque creator patch and requires manual replay."},
      {"texture settings changed",
       [](ProductionRun& line) {
         // The line reports the body texture at 1024 and the version recorded 2048, with the other
         // settings equal. That one difference is enough for the refusal.
         line.result["facts"]["textureMemory"] = body_texture_report();
         // The key is the platform as a quoted JSON string, a colon and the asset path. A key in
         // another form would find no counterpart in the report and count as equal, so the case
         // would no longer be refused.
         line.revisions.front().state.texture_memory = Value::parse(
             R"({"\"pc\":Assets/Mika/Body.png":{"width":2048,"height":2048,"format":"BC7","maxSize":2048,"mipmap":true}})");
       },
       {a, b, d}, false, "rev-100", "texture_manual_replay",
       "Texture import settings differ from this version. Use the retained full restore point; version replay does "
       "not yet reproduce texture tuning."},
  };
  for (const Case& c : cases) {
    // Cases share one stored line, so the copy taken here is put back at the end of the round.
    // Otherwise an edit such as the phase would leak into the next case and trigger its refusal.
    ProductionRun kept = stored();
    edit_line(c.edit);
    for (const auto& digest : c.library) host->package_hashes.push(digest);
    recipes->opaque_patch = c.line_patched;
    // Read after the case's edit, so the later comparison covers the review alone: a refused
    // review must leave the stored line as it was.
    const std::string before = kiv::test_support::read_text(f.run_file(kRun));
    auto reviewed = review(c.revision_id);
    ASSERT_FALSE(reviewed) << c.name;
    EXPECT_EQ(reviewed.error().code, "kiv.yox_production." + c.code) << c.name;
    EXPECT_EQ(detail_of(reviewed.error()), c.detail) << c.name;
    EXPECT_EQ(kiv::test_support::read_text(f.run_file(kRun)), before) << c.name;
    // Every queued digest must have been used. A leftover would answer for the first source of the
    // next case, and it also shows that the library was asked about each source before the later
    // checks.
    EXPECT_TRUE(host->package_hashes.empty()) << c.name;
    store(kept);
  }
}

TEST_F(RestoreReviewTest, TextureRefusalNeedsADifferentRecordedSetting) {
  // Settings recorded for a texture the line no longer reports count as equal.
  edit_line([](ProductionRun& line) {
    line.result["facts"]["textureMemory"] = body_texture_report();
    // The line reports Body.png and nothing for Gone.png, so the recorded 512 has nothing to be
    // compared with and the review goes on.
    line.revisions.front().state.texture_memory = Value::parse(R"({"\"pc\":Assets/Gone.png":{"maxSize":512}})");
  });
  library_unchanged();
  EXPECT_TRUE(review());
}

TEST_F(RestoreReviewTest, AnswersFiveStepsTheFitsAndNoWarningForAnUneditedProject) {
  library_unchanged();
  auto reviewed = review();
  ASSERT_TRUE(reviewed) << reviewed.error().code << " " << detail_of(reviewed.error());
  const Value& r = *reviewed;
  // The order of the keys is checked too, which relies on the JSON type keeping them in the order
  // they were added.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "runId", "revisionId", "planDigest", "before", "takenAt",
                                            "summary", "editedInUnity", "fits", "warning", "steps"}));
  EXPECT_EQ(r["before"], "outfit_removal");
  EXPECT_EQ(r["summary"]["outfits"], Value::parse(R"(["Coat"])"));
  EXPECT_EQ(r["editedInUnity"], false);
  EXPECT_TRUE(r["warning"].is_null());
  EXPECT_EQ(r["fits"], Value::parse(R"([{"sourceId":"s2","fitId":"fit-coat","name":"Loose"},
                                        {"sourceId":"s2","fitId":null,"name":null}])"));
  // The version wears fewer outfits than the line, so the assembly is rebuilt, while the unchanged
  // sources leave materials skipped. The lighting entry comes back as min 0.05 and max 1. Of Fix A
  // and Fix B the line already has A, so B alone is listed.
  EXPECT_EQ(r["steps"], Value::parse(R"([
      {"key":"materials","skipped":true},
      {"key":"assembly","skipped":false,"rebuild":true},
      {"key":"lighting","skipped":false,"materials":[{"material":"Assets/Coat/Coat.mat","min":"0.05","max":"1"}]},
      {"key":"sdk_fix","skipped":false,"fixes":["Fix B"]},
      {"key":"optimizer","skipped":false,"enabled":true}])"));
  const std::string digest = r["planDigest"].get<std::string>();
  EXPECT_EQ(digest.size(), 64U);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(RestoreReviewTest, NothingToReplayShowsEveryStepSkipped) {
  edit_line([](ProductionRun& line) {
    ProductionRevision& revision = line.revisions.front();
    // Each edit removes the reason for one step: the same selection for the assembly, no entries
    // for lighting, and the optimizer off in the version.
    revision.state.selection = line.selection;
    revision.state.lighting.clear();
    revision.state.optimizer = false;
    // The fixes stand in the opposite order to the version's list. The step is still skipped, so
    // what counts is whether each fix is present, not where.
    line.sdk_fixes_applied = {"Fix B", "Fix A"};
  });
  library_unchanged();
  auto reviewed = review();
  ASSERT_TRUE(reviewed);
  // Skipped steps stay in the answer with empty lists or false, so a reader can rely on five
  // entries in a fixed order.
  EXPECT_EQ((*reviewed)["steps"], Value::parse(R"([
      {"key":"materials","skipped":true},
      {"key":"assembly","skipped":true,"rebuild":false},
      {"key":"lighting","skipped":true,"materials":[]},
      {"key":"sdk_fix","skipped":true,"fixes":[]},
      {"key":"optimizer","skipped":true,"enabled":false}])"));
}

TEST_F(RestoreReviewTest, WarnsExactlyWhenTheProjectWasEditedAndTheDigestFollowsTheLine) {
  // Queued before each review because the previous one used the hashes up.
  library_unchanged();
  auto first = review();
  library_unchanged();
  auto second = review();
  ASSERT_TRUE(first && second);
  // Two reviews of an unchanged line must agree, since a digest from a review is later compared
  // with a newly computed one.
  EXPECT_EQ((*first)["planDigest"], (*second)["planDigest"]);

  // Edited in Unity: both comparisons of the review see another fingerprint.
  host->fingerprints.push(std::string("kiv-project-tree-v2:edited"));
  // With a single queued answer the second comparison would fall back to the default fingerprint,
  // and the two parts of the review would describe different projects.
  host->fingerprints.push(std::string("kiv-project-tree-v2:edited"));
  library_unchanged();
  auto edited = review();
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["editedInUnity"], true);
  EXPECT_EQ((*edited)["warning"], std::string(kRestoreEditedWarning));
  EXPECT_NE((*edited)["planDigest"], (*first)["planDigest"]);

  // A new inspection raises the line's counter.
  edit_line([](ProductionRun& line) { ++line.revision; });
  library_unchanged();
  auto inspected = review();
  ASSERT_TRUE(inspected);
  EXPECT_TRUE((*inspected)["warning"].is_null());
  EXPECT_NE((*inspected)["planDigest"], (*first)["planDigest"]);
}

TEST_F(RestoreReviewTest, RestorePointReviewLetsCoveredInterruptedWorkPass) {
  edit_line([](ProductionRun& line) {
    // A completed snapshot step followed by a running fix means that the work was interrupted
    // after the project had been protected. The restore point can undo that, while a version
    // review needs a settled line.
    line.phase = "assembling";
    line.steps = {{"snapshot", "Protect the work project", "succeeded", "", "t0", std::string("t1")},
                  {"sdk_fix", "Run the VRChat SDK's Auto Fix", "running", "", "t1", std::nullopt}};
  });
  // No package hashes are queued, because this refusal comes before the library is asked.
  auto version = review();
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().code, "kiv.yox_production.inspect_required");

  auto point = build_restore_review(service(), kRun);
  ASSERT_TRUE(point) << point.error().code;
  // The project root is written as JSON before it is placed in the text, so path separators that
  // need escaping still parse. With no fingerprint queued, currentChanged is false.
  EXPECT_EQ(*point, Value::parse(R"({"schemaVersion":"0.1","runId":"n3-line","planDigest":")" +
                                 compute_restore_plan_digest(stored(), "kiv-project-tree-v2:fake",
                                                             RestoreTarget::RestorePoint) +
                                 R"(","snapshotId":"snap-7","projectRoot":)" +
                                 kiv::json::write_compact(Value(stored().project_root)) +
                                 R"(,"currentChanged":false,"preserveCurrent":true})"));
  // The engine's restore task reaches the same review through the steps.
  auto through_steps = steps->build_restore_review(service(), kRun);
  ASSERT_TRUE(through_steps);
  EXPECT_EQ(*through_steps, *point);

  // Renames the running step and leaves everything else alone. The interrupted work is then not of
  // the kind a restore point covers, and this review refuses it too.
  edit_line([](ProductionRun& line) { line.steps.back().key = "inspect"; });
  auto uncovered = build_restore_review(service(), kRun);
  ASSERT_FALSE(uncovered);
  EXPECT_EQ(uncovered.error().code, "kiv.yox_production.inspect_required");
}

TEST_F(RestoreReviewTest, RestorePointNeedsASnapshotAndOffersThePrePatchStateOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    std::optional<std::string> pre_patch;
    bool patched;
    bool offered;
  };
  // An offer needs three things at once: a pre-patch snapshot, one that is not the restore point
  // snap-7 itself, and a creator patch on the line. Each of the last three cases takes away one of
  // them.
  const std::vector<Case> cases = {
      {"different pre-patch snapshot", std::string("snap-3"), true, true},
      {"pre-patch equals restore point", std::string("snap-7"), true, false},
      {"no pre-patch snapshot", std::nullopt, true, false},
      {"no creator patch", std::string("snap-3"), false, false},
  };
  for (const Case& c : cases) {
    edit_line([&](ProductionRun& line) { line.ft_pre_patch_snapshot = c.pre_patch; });
    recipes->opaque_patch = c.patched;
    // One queued answer per review is enough: the same fingerprint gives currentChanged and goes
    // into the pre-patch digest.
    host->fingerprints.push(std::string("kiv-project-tree-v2:edited"));
    auto point = build_restore_review(service(), kRun);
    ASSERT_TRUE(point) << c.name;
    EXPECT_EQ((*point)["currentChanged"], true) << c.name;
    EXPECT_EQ(point->contains("prePatch"), c.offered) << c.name;
    if (c.offered) {
      EXPECT_EQ((*point)["prePatch"]["snapshotId"], "snap-3");
      EXPECT_EQ((*point)["prePatch"]["planDigest"],
                compute_restore_plan_digest(stored(), "kiv-project-tree-v2:edited", RestoreTarget::PreCreatorPatch));
      // Line and fingerprint are the same for both digests, so the target must be part of what is
      // hashed. Otherwise a review of one target would also approve the other.
      EXPECT_NE((*point)["prePatch"]["planDigest"], (*point)["planDigest"]);
    }
  }

  // The pre-patch snapshot from the last case is still on the line, but it does not replace the
  // missing restore point.
  edit_line([](ProductionRun& line) { line.snapshot_id.reset(); });
  auto missing = build_restore_review(service(), kRun);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.snapshot_missing");
  EXPECT_EQ(detail_of(missing.error()), "This project has no retained restore point.");
}

}  // namespace restore_review_test
