// The outfit removal: the review's refusals in order, its plan and digest,
// the apply's guards, the verified removal of a large inventory reported
// in another order, and the undo when Unity deleted another set or did not
// say what it deleted.
#include "orchestrator/yox_production/outfit_removal/outfit_removal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "outfit_removal_fixtures.hpp"
#include "step_frame_fixture.hpp"

namespace outfit_removal_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using outfit_removal_fixtures::inventory;
using outfit_removal_fixtures::object_ids;
using outfit_removal_fixtures::removal_receipt;
using production_service_fixture::detail_of;

// Both inventories carry this Avatar id, which has to match the one in the line's facts; a case
// below changes the latter to provoke a refusal.
constexpr const char* kAvatarId = "GlobalObjectId_V1-2-0f3a-100-0";

// The root is the parent path of the objects that inventory() builds for the same source.
Value instance_of(const std::string& source_id) {
  return Value{{"sourceId", source_id}, {"root", "Mika/" + source_id}};
}

// Each test starts from a stored line that wears the coat "s2" and the hat "s4", with an inventory
// for both in its facts. The members hold the same inventories, so tests can build expected plans
// and receipts without reading the line back.
class OutfitRemovalTest : public step_frame_fixture::StepFrameTest {
 protected:
  OutfitRemovalTest() : hat(inventory("s4", kAvatarId, 40)), coat(inventory("s2", kAvatarId, 8)) {
    edit_line([&](ProductionRun& line) {
      // Any confirmed digest will do; it is set so that the tests can see a successful removal
      // clear it and a failed one keep it.
      line.confirmed_digest = std::string(64, 'c');
      Value& facts = line.result["facts"];
      facts["instances"] = Value::array({instance_of("s2"), instance_of("s4")});
      // The coat is at index 0 and the hat at index 1. The refusal cases edit and erase index 1,
      // so this order must stay.
      facts["outfitRemoval"] = Value::array({kiv::json::to_value(coat), kiv::json::to_value(hat)});
    });
  }

  // The inspection after the hat went: the coat alone on the same Avatar.
  Value facts_without_hat() const {
    // Starts from the line as stored at the time of the call, with the coat as its first outfit,
    // so it has to be called before the removal is applied.
    const ProductionRun line = stored();
    Value facts = line.result["facts"];
    facts["observedSelection"]["outfits"] = Value::array({kiv::json::to_value(line.selection->outfits[0])});
    facts["instances"] = Value::array({instance_of("s2")});
    facts["outfitRemoval"] = Value::array({kiv::json::to_value(coat)});
    return facts;
  }
  // Reviews the removal and returns its digest. A refused review is recorded as a failure and
  // yields an empty string, since an ASSERT cannot be used in a function that returns a value; the
  // test then goes on and fails again at its own checks.
  std::string digest(const std::string& source = "s4") {
    auto plan = review_outfit_removal(service(), kRun, source);
    if (!plan) ADD_FAILURE() << plan.error().code << " " << detail_of(plan.error());
    return plan ? (*plan)["planDigest"].get<std::string>() : std::string();
  }
  kiv::Result<void, AppErrorV1> apply(const std::string& plan_digest) {
    return apply_outfit_removal(service(), kRun, "s4", plan_digest, true, task());
  }
  // Replaces the member and the stored inventory together. The review reads the stored one, while
  // receipts are built from the member, so changing just one would make a correct receipt look
  // wrong. Call it before taking a digest.
  void use_hat(OutfitRemoval removal) {
    hat = std::move(removal);
    edit_line([&](ProductionRun& line) {
      line.result["facts"]["outfitRemoval"] = Value::array({kiv::json::to_value(coat), kiv::json::to_value(hat)});
    });
  }

  OutfitRemoval hat;
  OutfitRemoval coat;
};

TEST_F(OutfitRemovalTest, ReviewRefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::function<void(ProductionRun&)> edit;
    bool patched;
    std::string source;
    std::string code;
    std::string detail;
  };
  const std::string reinspect = "Reinspect to obtain the owned-object removal inventory.";
  // The first three cases break two rules each to fix the order of the checks. A patched line in
  // the wrong phase reports the patch, a line in the wrong phase with another fingerprint reports
  // the phase, and a changed project with an outfit that is not worn reports the project. Swapping
  // two of these checks changes the code that comes back.
  const std::vector<Case> cases = {
      {"creator patch before all else", [](ProductionRun& l) { l.phase = "ready"; }, true, "s4",
       "face_tracking_manual_replay",
       "This line contains an opaque creator patch. Recipe saving, assembly, material replacement and version replay "
       "cannot reproduce it. Use the retained full restore point or prepare a separate line from original materials "
       "and reapply the patch."},
      {"not finished", [](ProductionRun& l) { l.phase = "ready"; l.project_fingerprint = "x"; }, false, "s4",
       "inspect_required", "Inspect the completed line before removing an outfit."},
      {"project changed", [](ProductionRun& l) { l.project_fingerprint = "kiv-project-tree-v2:older"; }, false, "s9",
       "project_drift", "The project changed. Reinspect it before assembly."},
      {"outfit not worn", [](ProductionRun&) {}, false, "s9", "outfit_invalid",
       "Select one outfit the active Avatar currently wears."},
      {"last outfit",
       [](ProductionRun& l) {
         // Takes the hat out of the selection and out of the observed one, so that the two still
         // agree and the refusal comes from the count alone.
         l.selection->outfits.pop_back();
         l.result["facts"]["observedSelection"]["outfits"].erase(1);
       },
       false, "s2", "last_outfit",
       "This production face requires at least one outfit to remain. Use a separate line to prepare a bare Avatar."},
      {"no inventories", [](ProductionRun& l) { l.result["facts"].erase("outfitRemoval"); }, false, "s4",
       "inspect_required", reinspect},
      {"no inventory of the outfit",
       [](ProductionRun& l) { l.result["facts"]["outfitRemoval"].erase(1); }, false, "s4", "inspect_required",
       "Reinspect the outfit's owned-object inventory."},
      {"blocked", [](ProductionRun& l) { l.result["facts"]["outfitRemoval"][1]["blockedReason"] = "contains_owned_object"; },
       false, "s4", "outfit_removal_blocked",
       "Removal is blocked: contains_owned_object. Reinspect or resolve it in Unity."},
      {"Avatar identity changed",
       [](ProductionRun& l) { l.result["facts"]["avatarGlobalObjectId"] = "GlobalObjectId_V1-2-ffff-1-0"; }, false,
       "s4", "inspect_required", "The active Avatar's identity changed."},
  };
  for (const Case& c : cases) {
    // Keeps the line as it was before the edit, since each case expects to start from the
    // fixture's state; an erase at index 1 would fail on a list that an earlier case had already
    // shortened.
    const ProductionRun kept = stored();
    edit_line(c.edit);
    // Set for each case, including to false, because this flag lives in the recipes fake and is
    // not put back by storing the line.
    recipes->opaque_patch = c.patched;
    auto plan = review_outfit_removal(service(), kRun, c.source);
    // A review that succeeds by mistake ends the test here, before the line is put back, so later
    // cases do not run against an edited line.
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().code, "kiv.yox_production." + c.code) << c.name;
    EXPECT_EQ(detail_of(plan.error()), c.detail) << c.name;
    store(kept);
  }
}

TEST_F(OutfitRemovalTest, PlanCarriesTheInventoryUnchangedAndItsDigestFollowsTheLine) {
  auto plan = review_outfit_removal(service(), kRun, "s4");
  ASSERT_TRUE(plan) << plan.error().code << " " << detail_of(plan.error());
  EXPECT_EQ((*plan)["removal"], kiv::json::to_value(hat));
  // Counts the members of the removal object, not the 40 objects listed in it, so a field added to
  // or dropped from its JSON shows up here.
  EXPECT_EQ((*plan)["removal"].size(), 5U);
  EXPECT_EQ((*plan)["planDigest"], compute_outfit_removal_digest(stored(), hat));
  // A second review of an unchanged line gives the same digest, so reviewing does not itself alter
  // anything that the digest covers.
  EXPECT_EQ(digest(), (*plan)["planDigest"]);
  // Either of two outfits can be reviewed.
  EXPECT_NE(digest("s2"), (*plan)["planDigest"]);
  // An inspection changes the digest while the plan shows the same.
  edit_line([](ProductionRun& line) { ++line.revision; });
  auto again = review_outfit_removal(service(), kRun, "s4");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["removal"], (*plan)["removal"]);
  // The revision takes part in the digest although the plan does not show it, so a digest taken
  // before an inspection no longer fits afterwards.
  EXPECT_NE((*again)["planDigest"], (*plan)["planDigest"]);
}

TEST_F(OutfitRemovalTest, ApplyGuardsComeBeforeAnyChange) {
  const std::string current = digest();
  // Keeps the run file as raw text; the comparison at the end would notice any rewrite that
  // changes it, even in a field the test does not name.
  const std::string text = kiv::test_support::read_text(f.run_file(kRun));
  const auto calls_before = host->calls().size();
  // The digest is the current one, so the missing confirmation is the only ground for refusing.
  auto unconfirmed = apply_outfit_removal(service(), kRun, "s4", current, false, task());
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().code, "kiv.yox_production.confirmation_required");
  EXPECT_EQ(detail_of(unconfirmed.error()),
            "Confirm the outfit, its menu and all listed scene additions before removal.");
  // The refusal comes before the project host is called at all.
  EXPECT_EQ(host->calls().size(), calls_before);

  // Both variants name the same digest in another spelling, once in capitals and once with a
  // prefix. Both count as drift, so the text is compared exactly and not normalised first. The
  // lambda takes an unsigned char because toupper is undefined for negative values other than EOF.
  std::string upper = current;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const std::string& other : {upper, "sha256:" + current}) {
    auto drift = apply(other);
    ASSERT_FALSE(drift);
    EXPECT_EQ(drift.error().code, "kiv.yox_production.plan_drift");
    EXPECT_EQ(detail_of(drift.error()), "Review the current removal inventory again.");
  }
  EXPECT_EQ(kiv::test_support::read_text(f.run_file(kRun)), text);
}

TEST_F(OutfitRemovalTest, RemovesTheOutfitWhenUnityDeletedExactlyItsObjectsInAnyOrder) {
  // The large inventory must be in place before digest() is called below, as the digest is
  // computed for the stored hat.
  use_hat(inventory("s4", kAvatarId, 8192));
  std::vector<std::string> deleted = object_ids(hat);
  // Reversing puts nearly every id in another position, so a comparison by index would refuse this
  // receipt.
  std::reverse(deleted.begin(), deleted.end());
  // The order of the two pushes matters: the first inspection is read as the receipt of the
  // removal, the second as the look at the project afterwards, in which the coat is alone.
  host->inspections.push(inspection_with(removal_receipt(hat, deleted)));
  host->inspections.push(inspection_with(facts_without_hat()));
  auto applied = apply(digest());
  ASSERT_TRUE(applied) << applied.error().code << " " << detail_of(applied.error());

  const ProductionRun line = stored();
  EXPECT_EQ(line.phase, "succeeded");
  ASSERT_TRUE(line.selection);
  ASSERT_EQ(line.selection->outfits.size(), 1U);
  EXPECT_EQ(line.selection->outfits[0].source_id, "s2");
  // The coat's fit is still there with its values, so the removal filters the fits by source and
  // does not clear the list.
  EXPECT_EQ(line.applied_fits, (std::vector<AppliedFit>{{"s2", "fit-coat", "Loose", {}}}));
  // The constructor set a confirmed digest, so its absence here is the work of the successful
  // removal.
  EXPECT_FALSE(line.confirmed_digest);
  EXPECT_FALSE(line.recovery);
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::OutfitRemoval);
  std::vector<std::string> keys;
  for (const ProductionStep& step : line.steps) keys.push_back(step.key);
  // The snapshot comes before the removal, which gives a failed removal something to return to,
  // and the inspection comes after it.
  EXPECT_EQ(keys, (std::vector<std::string>{"snapshot", "outfit_removal", "inspect"}));
}

TEST_F(OutfitRemovalTest, AnotherDeletedSetOrNoReportRestoresTheLine) {
  struct Case {
    const char* name;
    // A function and not a value, so the receipt is built when its case runs.
    std::function<WorkProjectInspection()> receipt;
    std::string detail;
  };
  const std::string different = "Unity deleted a different object set.";
  // The receipt has to match on the whole set of ids, on the outfit's source and on the Editor
  // version. Replacing one id keeps the count at 40, so comparing sizes would miss it. The
  // inventory numbers its objects 0 to 39, so the id made from 999 is foreign to it. A receipt
  // that lacks the removal report altogether gets its own message.
  const std::vector<Case> cases = {
      {"one id more",
       [&] {
         std::vector<std::string> ids = object_ids(hat);
         ids.push_back(outfit_removal_fixtures::global_object_id("s4", 999));
         return inspection_with(removal_receipt(hat, ids));
       },
       different},
      {"one id less",
       [&] {
         std::vector<std::string> ids = object_ids(hat);
         ids.pop_back();
         return inspection_with(removal_receipt(hat, ids));
       },
       different},
      {"one id replaced",
       [&] {
         std::vector<std::string> ids = object_ids(hat);
         ids.back() = outfit_removal_fixtures::global_object_id("s4", 999);
         return inspection_with(removal_receipt(hat, ids));
       },
       different},
      {"another outfit reported", [&] { return inspection_with(removal_receipt(coat, object_ids(hat))); }, different},
      {"another Editor",
       [&] {
         WorkProjectInspection receipt = inspection_with(removal_receipt(hat, object_ids(hat)));
         receipt.editor_version = "2022.3.22f1c1";
         return receipt;
       },
       different},
      {"nothing reported", [&] { return inspection_with(Value::object()); },
       "Unity did not report the deleted object identities."},
  };
  for (const Case& c : cases) {
    // Taken anew in each round, as the reference for what the undo must bring back.
    const ProductionRun before = stored();
    const std::string plan_digest = digest();
    // One inspection is enough: the removal is refused on its receipt, before the later inspection
    // would be read.
    host->inspections.push(c.receipt());
    auto applied = apply(plan_digest);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().code, "kiv.yox_production.outfit_removal_unverified") << c.name;
    EXPECT_EQ(detail_of(applied.error()), c.detail) << c.name;
    const ProductionRun line = stored();
    // The undo has to bring back the selection, the fits, the confirmed digest, the facts and the
    // revisions. Only the phase and the recovery mark show that an attempt was made.
    EXPECT_EQ(line.recovery, std::optional<std::string>("restored")) << c.name;
    EXPECT_EQ(line.selection, before.selection) << c.name;
    EXPECT_EQ(line.applied_fits, before.applied_fits) << c.name;
    EXPECT_EQ(line.confirmed_digest, before.confirmed_digest) << c.name;
    EXPECT_EQ(line.result, before.result) << c.name;
    EXPECT_EQ(line.revision, before.revision) << c.name;
    EXPECT_EQ(line.revisions, before.revisions) << c.name;
    EXPECT_EQ(line.phase, "failed") << c.name;
    // The undone line stays "failed", and the review accepts a completed line only, so the phase
    // is set back for the next case.
    edit_line([](ProductionRun& l) { l.phase = "succeeded"; });
  }
}

TEST(OutfitRemovalSets, DeletedIdsCompareAsSets) {
  const OutfitRemoval removal = inventory("s4", kAvatarId, 5);
  std::vector<std::string> ids = object_ids(removal);
  EXPECT_TRUE(deleted_ids_match_inventory(removal, ids));
  // Rotating by two turns 0, 1, 2, 3, 4 into 2, 3, 4, 0, 1: the same set in another order.
  std::rotate(ids.begin(), ids.begin() + 2, ids.end());
  EXPECT_TRUE(deleted_ids_match_inventory(removal, ids));
  // The list is now 3, 3, 4, 0, 1. Its length is still five and each entry belongs to the
  // inventory, but object 2 is missing, so checking length and membership alone would accept it.
  ids[0] = ids[1];  // a repeated id hides a missing one
  EXPECT_FALSE(deleted_ids_match_inventory(removal, ids));
  EXPECT_FALSE(deleted_ids_match_inventory(removal, {}));
}

}  // namespace outfit_removal_test
