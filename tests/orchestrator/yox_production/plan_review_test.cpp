// The assembly plan review: the blocked and the full plan with their
// members in order, the input roles, the adjustments object, blank switch
// labels, the digest the confirmation repeats, and the refusals.
#include "orchestrator/yox_production/plan_review/plan_review.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "production_job_fixture.hpp"

namespace plan_review_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_job_fixture::coat_outfit;
using production_job_fixture::prepared_line;
using production_service_fixture::detail_of;
using Names = std::vector<std::string>;

// The review reads its line back from the store by this id, so the fixture's line and the direct
// calls to review_assembly_plan must share it.
constexpr const char* kRun = "n3-plan";

// Collects the keys in iteration order, so a comparison with a list checks the order of the
// members as well as their presence. That holds only while Value keeps members in the order they
// were written: the expected lists are not alphabetical.
Names member_names(const Value& object) {
  Names names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

// Holds a prepared line in memory together with the budget and prediction that the faked analyses
// hand back. A test edits `line` or `analyses` first and then calls review(), which stores the
// line before the service reads it.
class PlanReviewTest : public production_job_fixture::ProductionJobTest {
 protected:
  PlanReviewTest() {
    // The line is only built here, not stored, so edits a test makes before its first review() are
    // part of what the service sees.
    line = prepared_line(f.line(kRun));
    analyses->parameter_budget = Value{{"used", 12}};
    analyses->prediction = Value{{"available", true}};
  }

  // Stores the current state of `line` on each call, so a test can change the line between two
  // reviews. Code that must leave the stored text alone, or that asks for another run, calls
  // review_assembly_plan directly instead.
  kiv::Result<Value, AppErrorV1> review(const AssemblySelection& selection) {
    store(line);
    return review_assembly_plan(service(), kRun, selection);
  }

  ProductionRun line;
};

TEST_F(PlanReviewTest, FullPlanMembersRolesAndDigest) {
  // The last value is the optimizer flag and the second list holds the SDK fixes. The empty
  // lighting list is still expected in the plan as an empty array.
  line.recipe_adjustments = RecipeAdjustments{{}, {"Fix Write Defaults"}, {}, false};
  // The saved fit belongs to s2, the source of the chosen coat. The expected "fits" entry further
  // down carries its source, id and name, but not the fourth value.
  analyses->saved_fits = {{"s2", "fit-1", "Loose", {}}};
  const AssemblySelection selection{"Assets/Mika/Mika.prefab", {coat_outfit()}};
  auto plan = review(selection);
  ASSERT_TRUE(plan) << detail_of(plan.error());
  EXPECT_EQ(member_names(*plan),
            (Names{"schemaVersion", "runId", "planDigest", "inputs", "selection", "editor", "projectRoot", "canAssemble",
                   "rebuild", "preserveOriginals", "officialSdkChecks", "adjustments", "fits", "parameterBudget",
                   "prediction", "materials", "materialChoices", "recipeDifferences"}));
  // The expected digest is computed by the same function, so this pins which inputs the review
  // feeds it (the line, the selection and the saved fits), not a fixed hash text.
  EXPECT_EQ((*plan)["planDigest"], compute_plan_digest(line, selection, analyses->saved_fits));
  // The role follows the selection: s1 supplies the Avatar prefab, s2 the chosen outfit, and s3
  // neither, which makes it import_only. Comparing compact text also fixes the order of the
  // sources and of their members.
  EXPECT_EQ(kiv::json::write_compact((*plan)["inputs"]),
            R"([{"sourceId":"s1","name":"Mika","role":"avatar"},{"sourceId":"s2","name":"Coat","role":"outfit"},)"
            R"({"sourceId":"s3","name":"Shader","role":"import_only"}])");
  EXPECT_EQ((*plan)["canAssemble"], true);
  EXPECT_EQ((*plan)["rebuild"], false);
  EXPECT_EQ((*plan)["preserveOriginals"], true);
  EXPECT_EQ((*plan)["officialSdkChecks"], "not_run");
  // The optimizer flag is false: no "optimizer" member.
  EXPECT_EQ(kiv::json::write_compact((*plan)["adjustments"]), R"({"lighting":[],"sdkFixes":["Fix Write Defaults"]})");
  EXPECT_EQ(kiv::json::write_compact((*plan)["fits"]), R"([{"sourceId":"s2","fitId":"fit-1","name":"Loose"}])");
  EXPECT_EQ((*plan)["parameterBudget"], analyses->parameter_budget);
  EXPECT_EQ((*plan)["prediction"], analyses->prediction);

  // Reviewing again gives the same digest; nothing was written.
  const std::string before = stored_text(kRun);
  // Called directly, because review() would store the line once more and the comparison of the
  // stored text could then no longer show that reviewing writes nothing.
  auto again = review_assembly_plan(service(), kRun, selection);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["planDigest"], (*plan)["planDigest"]);
  EXPECT_EQ(stored_text(kRun), before);
}

TEST_F(PlanReviewTest, AvatarRoleWinsAndAdjustmentsShowTheOptimizer) {
  // A source that holds the Avatar and is also chosen for an outfit is the
  // Avatar's; a line without adjustments shows null.
  line.sources[1].role = SourceRole::Auto;
  // Copies the Avatar candidate and gives the copy to s2, so that s2 now holds both an Avatar
  // prefab and the coat. The selection below uses both, which forces a choice between the two
  // roles.
  line.prefabs.push_back(line.prefabs[0]);
  line.prefabs.back().source_id = "s2";
  line.prefabs.back().path = "Assets/Coat/Body.prefab";
  AssemblySelection selection{"Assets/Coat/Body.prefab", {coat_outfit()}};
  auto plan = review(selection);
  ASSERT_TRUE(plan) << detail_of(plan.error());
  EXPECT_EQ((*plan)["inputs"][1]["role"], "avatar");
  // s1 still has its Avatar candidate on the line, but the selection no longer uses it. Holding an
  // Avatar prefab is therefore not enough for the avatar role.
  EXPECT_EQ((*plan)["inputs"][0]["role"], "import_only");
  EXPECT_EQ((*plan)["rebuild"], true);  // the observed Avatar is another prefab
  EXPECT_TRUE((*plan)["adjustments"].is_null());

  // Turns on nothing but the flag. The adjustments become an object instead of null, with both
  // lists written empty and "optimizer" as the last member.
  line.recipe_adjustments = RecipeAdjustments{{}, {}, {}, true};
  auto with_optimizer = review(selection);
  ASSERT_TRUE(with_optimizer);
  EXPECT_EQ(kiv::json::write_compact((*with_optimizer)["adjustments"]), R"({"lighting":[],"sdkFixes":[],"optimizer":true})");
}

TEST_F(PlanReviewTest, BlankToggleIsShownAndDigestedEmpty) {
  // The argument of coat_outfit is the switch label. The two selections differ in nothing but
  // three spaces against an empty text.
  const AssemblySelection blank{"Assets/Mika/Mika.prefab", {coat_outfit("   ")}};
  const AssemblySelection empty{"Assets/Mika/Mika.prefab", {coat_outfit("")}};
  auto plan = review(blank);
  ASSERT_TRUE(plan) << detail_of(plan.error());
  EXPECT_EQ((*plan)["selection"]["outfits"][0]["toggleName"], "");
  // The digest must equal that of the empty label, so the blank is removed before hashing and the
  // plan shows the same selection that was digested. The third argument is empty because this test
  // saves no fits.
  EXPECT_EQ((*plan)["planDigest"], compute_plan_digest(line, empty, {}));
}

TEST_F(PlanReviewTest, MissingPrefabGivesTheBlockedPlanWithoutSelectionCheck) {
  // One prefab_missing difference is enough to switch the review to the blocked plan.
  line.recipe_differences = {{RecipeDifferenceKind::PrefabMissing, "m1", "Assets/Gone.prefab", std::nullopt,
                              std::nullopt, {}, 0}};
  line.material_choices = {{"m1", "s1"}};
  line.result = Value::parse(R"({"facts":{"observedSelection":{"avatarPrefab":1}}})");  // would not read
  // Neither this Avatar prefab nor the unreadable observed selection above leads to an error, so
  // the blocked plan is returned without either having been checked. The blank label is there for
  // the digest comparison below.
  const AssemblySelection selection{"Assets/Nowhere.prefab", {coat_outfit("  ")}};
  auto plan = review(selection);
  ASSERT_TRUE(plan) << detail_of(plan.error());
  // The blocked plan has its own order, with selection before inputs, and lacks rebuild,
  // adjustments, fits, parameterBudget and prediction. Code that reads a plan must look at
  // canAssemble before it relies on those five.
  EXPECT_EQ(member_names(*plan), (Names{"schemaVersion", "runId", "planDigest", "selection", "inputs", "materials",
                                        "materialChoices", "recipeDifferences", "canAssemble", "preserveOriginals",
                                        "officialSdkChecks", "editor", "projectRoot"}));
  EXPECT_EQ((*plan)["canAssemble"], false);
  EXPECT_EQ((*plan)["inputs"], Value::array());
  // Blank labels are normalized on this path too: the digest is taken over the cleaned selection,
  // not over the one passed in.
  EXPECT_EQ((*plan)["planDigest"], compute_plan_digest(line, normalize_reviewed_selection(selection), {}));
  // The doubled braces build an object with the one member m1, not an array. The outer parentheses
  // keep the comma from splitting the macro's arguments.
  EXPECT_EQ((*plan)["materialChoices"], (Value{{"m1", "s1"}}));
  EXPECT_EQ((*plan)["recipeDifferences"][0]["kind"], "prefab_missing");
}

TEST_F(PlanReviewTest, Refusals) {
  // A selection that drops nothing but names an unknown outfit prefab.
  auto unknown = review({"Assets/Mika/Mika.prefab", {{"s2", "Assets/Coat/Nope.prefab", BindingMode::MergeArmature, "",
                                                      "Coat", true, true, ""}}});
  // The code is checked only by its prefix, so the test does not fix which production error an
  // unknown outfit prefab gives.
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().code.starts_with("kiv.yox_production."));

  // A number where the observed selection should be an object cannot be read as a selection. The
  // full plan needs that selection, so the review asks for a new inspection.
  line.result = Value::object();
  line.result["facts"]["observedSelection"] = 3;
  auto unread = review({"Assets/Mika/Mika.prefab", {coat_outfit()}});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().code, "kiv.yox_production.inspect_required");
  EXPECT_EQ(detail_of(unread.error()), "Current Avatar relationships need inspection.");

  // The unreadable result from the previous case is still on the line. Getting this code instead
  // of inspect_required shows that the opaque patch is refused first.
  recipes->opaque_patch = true;
  auto opaque = review({"Assets/Mika/Mika.prefab", {coat_outfit()}});
  ASSERT_FALSE(opaque);
  EXPECT_EQ(opaque.error().code, "kiv.yox_production.face_tracking_manual_replay");

  // This run was never stored. The opaque patch flag is still set, so the lookup of the run has to
  // fail before the recipe is considered.
  auto missing = review_assembly_plan(service(), "n3-none", {"Assets/Mika/Mika.prefab", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.run_not_found");
}

}  // namespace plan_review_test
