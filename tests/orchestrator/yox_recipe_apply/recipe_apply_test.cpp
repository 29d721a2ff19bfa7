// Recipe application: the review and its digest, the apply's checks, the
// line update and the request handed to the assembly job, the selection
// merge for each choice and the apply target.
#include "orchestrator/yox_recipe_apply/recipe_apply.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../yox_production/production_service_fixture.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "recipe_apply_fixtures.hpp"
#include "support/fake_production_neighbours.hpp"
#include "support/fake_work_project_host.hpp"

namespace recipe_apply_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
using recipe_apply_fixtures::all_resolved;
using recipe_apply_fixtures::coat;
using recipe_apply_fixtures::hat;
using recipe_apply_fixtures::inspected_line;
using recipe_apply_fixtures::ScriptedRecipeServices;
using saved_recipe_fixtures::saved_recipe;
using saved_recipe_fixtures::write_recipe;

// Stands in for the assembly step and keeps copies of what it was handed. It saves nothing, so
// whatever the stored line document shows after an apply was not written by the job.
class RecordingAssemblyJob final : public RecipeAssemblyJob {
 public:
  // Empty until the job runs, which lets a test tell that a refused apply stopped before assembly.
  // Both records are mutable because run_assembly_job is const.
  mutable std::optional<RecipeAssemblyRequest> request;
  mutable std::optional<ProductionRun> line;
  kiv::Result<Value, AppErrorV1> run_assembly_job(const ProductionService&, ProductionRun& run,
                                             const RecipeAssemblyRequest& assembly, TaskContext&) const override {
    request = assembly;
    line = run;
    return Value{{"assembled", true}};
  }
};

// Declaration order matters here: f is initialised by parts(), which reads the four shared
// pointers, so they must stay above it. The tests keep the same pointers and can change the
// scripted answers after the service has been built.
struct ApplyFixture {
  std::shared_ptr<kiv::test::FakeWorkProjectHost> host = std::make_shared<kiv::test::FakeWorkProjectHost>();
  std::shared_ptr<kiv::test::FakeProductionStepRunners> steps = std::make_shared<kiv::test::FakeProductionStepRunners>();
  std::shared_ptr<kiv::test::FakeProductionAnalyses> analyses = std::make_shared<kiv::test::FakeProductionAnalyses>();
  std::shared_ptr<ScriptedRecipeServices> recipes = std::make_shared<ScriptedRecipeServices>();
  ServiceFixture f{parts()};
  RecordingAssemblyJob job;
  TaskContext task;

  ProductionServiceParts parts() {
    ProductionServiceParts p;
    p.adapter = host;
    p.steps = steps;
    p.analyses = analyses;
    p.recipes = recipes;
    return p;
  }
  // Stores an inspected line and a saved Recipe, so that review and apply can read both through
  // the service. A failed save aborts because googletest's fatal assertions cannot be used in a
  // constructor.
  ApplyFixture() {
    ProductionRun line = inspected_line(f.line("n3-0001"));
    if (!save_production_run(*f.service, line)) std::abort();
    write_recipe(f.service->data_folder(), saved_recipe("r1"), 1);
    // The Recipe differs from the worn outfits in two ways: the coat's toggle is "Jacket" instead
    // of "Coat", and the hat is new.
    recipes->assets.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {coat("Jacket"), hat()}};
    analyses->saved_fits = {AppliedFit{"s-coat", "fit-1", "Loose", {}}};
  }
  // No avatar is named, so the plan falls to the inspected avatar "g-1". The one material choice
  // ends up in the line's material_choices after an apply.
  RecipeApplyReviewRequest review_request() const { return {"n3-0001", "r1", std::nullopt, {{"material-2", "s-coat"}}}; }
  // Queues one set of resolutions before the call, so a test may review as often as it likes
  // without preparing the host again.
  kiv::Result<RecipeApplyPlan, AppErrorV1> review() {
    host->planned_materials.push(all_resolved());
    return review_recipe_application(*f.service, review_request());
  }
  // Repeats the same review request as review(), so a digest taken from there matches as long as
  // nothing the plan depends on has changed in between.
  kiv::Result<Value, AppErrorV1> apply(RecipeApplyChoice choice, std::string digest, bool confirmed = true) {
    host->planned_materials.push(all_resolved());
    return apply_recipe_to_line(*f.service, job, RecipeApplyRequest{review_request(), choice, std::move(digest), confirmed},
                                task);
  }
  // Reads the stored line, changes its phase and saves it again, since the service works from the
  // stored document and not from a copy held by the test.
  void set_phase(const std::string& phase) {
    auto line = read_production_run(*f.service, "n3-0001");
    line->phase = phase;
    if (!save_production_run(*f.service, *line)) std::abort();
  }
};

TEST(RecipeApplyReview, GatesAndDigest) {
  ApplyFixture a;
  a.set_phase("failed");
  auto refused = a.review();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.inspect_required");
  EXPECT_TRUE(a.steps->calls().empty());  // before the fingerprint
  // A finished line passes the phase gate too: the next refusal is about face tracking and no
  // longer asks for an inspection.
  a.set_phase("succeeded");
  a.recipes->face_tracking = true;
  EXPECT_EQ(a.review().error().code, "kiv.yox_production.face_tracking_manual_replay");
  a.recipes->face_tracking = false;

  auto first = a.review();
  ASSERT_TRUE(first) << detail_of(first.error());
  auto second = a.review();
  ASSERT_TRUE(second);
  // Two reviews of unchanged inputs must give the same digest, or an apply could never match the
  // plan the user saw.
  EXPECT_EQ(first->plan_digest, second->plan_digest);
  EXPECT_EQ(first->plan_digest.size(), 64u);
  EXPECT_EQ(first->plan_digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first->fits, (std::vector<FitRef>{{"s-coat", "fit-1", "Loose"}}));
  EXPECT_TRUE(first->can_apply);

  // Another choice of materials is another plan.
  a.host->planned_materials.push(all_resolved());
  // The scripted resolutions are the same as before, so the empty choice map alone accounts for
  // the different digest.
  auto other = review_recipe_application(*a.f.service, {"n3-0001", "r1", std::nullopt, {}});
  ASSERT_TRUE(other);
  EXPECT_NE(other->plan_digest, first->plan_digest);
}

TEST(RecipeApply, ChecksAndTheAssemblyRequest) {
  ApplyFixture a;
  auto plan = a.review();
  ASSERT_TRUE(plan);

  // Differences listed: the user must confirm them.
  a.recipes->assets.differences = {RecipeDifference{}};
  // Reviewed again with the difference in place, so the digest passed below is current and the
  // refusal can come from the missing confirmation alone.
  auto with_differences = a.review();
  auto unconfirmed = a.apply(RecipeApplyChoice::RecipeWins, with_differences->plan_digest, false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().code, "kiv.yox_production.recipe_differences_confirmation_required");
  a.recipes->assets.differences.clear();
  // With the differences cleared no confirmation is needed, so this unconfirmed call gets as far
  // as the digest comparison and fails there.
  EXPECT_EQ(a.apply(RecipeApplyChoice::RecipeWins, std::string(64, '0'), false).error().code,
            "kiv.yox_production.plan_drift");
  // Neither refusal has reached the assembly job.
  EXPECT_FALSE(a.job.request);

  // The plan from the start of the test is valid again because the scripted assets are back to
  // what they were when it was made.
  auto applied = a.apply(RecipeApplyChoice::RecipeWins, plan->plan_digest, false);
  ASSERT_TRUE(applied) << detail_of(applied.error());
  EXPECT_EQ((*applied)["assembled"], true);
  const RecipeAssemblyRequest& request = *a.job.request;
  EXPECT_EQ(request.selection, (AssemblySelection{"Assets/Mika/Mika.prefab", {coat("Jacket"), hat()}}));
  EXPECT_EQ(request.target.avatar_global_object_id, "g-1");
  EXPECT_FALSE(request.target.new_avatar_key);
  // Both outfits are written: the coat because the Recipe's values replace the avatar's, the hat
  // because the avatar does not wear it yet.
  EXPECT_EQ(request.target.write_source_ids, (std::vector<std::string>{"s-coat", "s-hat"}));
  EXPECT_EQ(request.confirmed_plan_digest, plan->plan_digest);
  EXPECT_FALSE(request.fresh_base);
  EXPECT_EQ(request.fits.size(), 1u);
  const ProductionRun& line = *a.job.line;
  EXPECT_EQ(line.recipe_id, "r1");
  // Built from the resolutions: each material id maps to the source that satisfied it, including
  // the two for which the user made no choice.
  EXPECT_EQ(line.recipe_material_sources,
            (TextMap{{"material-1", "s-avatar"}, {"material-2", "s-coat"}, {"material-3", "s-hat"}}));
  EXPECT_EQ(line.material_choices, (TextMap{{"material-2", "s-coat"}}));
  EXPECT_EQ(line.package_pins, saved_recipe("r1").packages);
  EXPECT_EQ(line.recipe_materials, all_resolved());
  // The line document itself is the assembly job's to save.
  EXPECT_FALSE(read_production_run(*a.f.service, "n3-0001")->recipe_id);

  // The Recipe saved again, same content: the reviewed digest has drifted.
  write_recipe(a.f.service->data_folder(), saved_recipe("r1"), 2);
  // The last argument of write_recipe went from 1 to 2, and that alone makes the old digest stale.
  // This call passes confirmed as true, so confirmation plays no part.
  EXPECT_EQ(a.apply(RecipeApplyChoice::RecipeWins, plan->plan_digest).error().code,
            "kiv.yox_production.plan_drift");

  // A new avatar gets its key from the digest.
  plan = a.review();
  ASSERT_TRUE(a.apply(RecipeApplyChoice::NewAvatar, plan->plan_digest));
  // The key is "recipe-" with 7 characters plus the first 24 of the digest, which gives the 31
  // checked below. The same plan thus gives the same key again.
  EXPECT_EQ(a.job.request->target.new_avatar_key, "recipe-" + plan->plan_digest.substr(0, 24));
  EXPECT_EQ(a.job.request->target.new_avatar_key->size(), 31u);
}

// Works on a plan filled by hand, with no service or stored line, so the merge rules can be
// checked field by field.
TEST(RecipeApply, SelectionForEachChoice) {
  RecipeApplyPlan plan;
  plan.can_apply = true;
  plan.plan_digest = std::string(64, 'd');
  OutfitSelection current_coat = coat("Coat");
  plan.current_selection = {"Assets/Mika/Mika.prefab", {current_coat}};
  // Two spaces count as a blank toggle name, and active is turned off so that the merge has one
  // field to take over and one to leave alone.
  OutfitSelection recipe_coat = coat("  ");
  recipe_coat.active = false;
  plan.recipe_selection = {"Assets/Mika/Mika.prefab", {recipe_coat, hat()}};

  auto recipe_wins = choose_apply_selection(plan, RecipeApplyChoice::RecipeWins);
  ASSERT_TRUE(recipe_wins);
  OutfitSelection merged = recipe_coat;
  merged.toggle_name = "Coat";  // a blank Recipe toggle keeps the avatar's
  EXPECT_EQ(recipe_wins->outfits, (std::vector<OutfitSelection>{merged, hat()}));
  EXPECT_EQ(build_recipe_apply_target(plan, RecipeApplyChoice::RecipeWins, *recipe_wins).write_source_ids,
            (std::vector<std::string>{"s-coat", "s-hat"}));

  auto avatar_wins = choose_apply_selection(plan, RecipeApplyChoice::AvatarWins);
  ASSERT_TRUE(avatar_wins);
  // The worn coat stays exactly as it is and the hat is still added, so the hat's source is the
  // one to write.
  EXPECT_EQ(avatar_wins->outfits, (std::vector<OutfitSelection>{current_coat, hat()}));
  EXPECT_EQ(build_recipe_apply_target(plan, RecipeApplyChoice::AvatarWins, *avatar_wins).write_source_ids,
            (std::vector<std::string>{"s-hat"}));
  // Without the hat the Recipe brings nothing the avatar lacks, and the avatar's own values win,
  // so no source needs writing.
  plan.recipe_selection.outfits.pop_back();
  avatar_wins = choose_apply_selection(plan, RecipeApplyChoice::AvatarWins);
  EXPECT_TRUE(build_recipe_apply_target(plan, RecipeApplyChoice::AvatarWins, *avatar_wins).write_source_ids.empty());

  // A blocker stops the choices that write onto the existing avatar, even though can_apply is
  // still true, and its text is passed on as the error detail.
  plan.overlay_blocker = "Blocked for a reason.";
  for (RecipeApplyChoice choice : {RecipeApplyChoice::RecipeWins, RecipeApplyChoice::AvatarWins}) {
    auto refused = choose_apply_selection(plan, choice);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production.recipe_target_ambiguous");
    EXPECT_EQ(detail_of(refused.error()), "Blocked for a reason.");
  }
  auto fresh = choose_apply_selection(plan, RecipeApplyChoice::NewAvatar);
  ASSERT_TRUE(fresh);
  // A new avatar takes the Recipe selection unmerged: the blank toggle stays blank, since there is
  // no worn coat to borrow a name from.
  EXPECT_EQ(*fresh, plan.recipe_selection);
  const RecipeApplyTarget target = build_recipe_apply_target(plan, RecipeApplyChoice::NewAvatar, *fresh);
  EXPECT_EQ(target.write_source_ids, (std::vector<std::string>{"s-coat"}));
  EXPECT_EQ(target.new_avatar_key, "recipe-" + std::string(24, 'd'));

  // Unlike the blocker, a false can_apply refuses the new avatar as well.
  plan.can_apply = false;
  EXPECT_EQ(choose_apply_selection(plan, RecipeApplyChoice::NewAvatar).error().code,
            "kiv.yox_production.recipe_inputs_unresolved");
}

}  // namespace recipe_apply_test
