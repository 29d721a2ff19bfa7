// Share plans and share preparation: candidates, preselection, the plan
// digest, the user's choices and the saved source choices file.
#include "orchestrator/yox_recipe_share/share_plan.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../yox_production/production_service_fixture.hpp"
#include "../yox_production/saved_recipe_fixtures.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"
#include "orchestrator/yox_recipe_share/share_text.hpp"
#include "support/fake_work_project_host.hpp"

namespace share_plan_test {

using namespace kiv::orchestrator;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
using saved_recipe_fixtures::saved_recipe;
using saved_recipe_fixtures::saved_recipe_v04;
using saved_recipe_fixtures::write_recipe;
namespace fs = std::filesystem;

// Fills the 64 characters of a SHA-256 in hex with one letter, so each material's hash can be told
// apart by eye.
std::string hex(char c) { return std::string(64, c); }

// A service with a scriptable adapter and a saved Recipe whose origin
// observed its references.
struct ShareFixture {
  // The host is created first and then handed to the service. This relies on host being declared
  // before f, since members are initialized in declaration order.
  ShareFixture() : host(std::make_shared<kiv::test::FakeWorkProjectHost>()), f(parts(host)) {}
  // The service shares ownership of the host, so a test can go on queueing answers on it after the
  // service has been built.
  static ProductionServiceParts parts(const std::shared_ptr<kiv::test::FakeWorkProjectHost>& host) {
    ProductionServiceParts p;
    p.adapter = host;
    return p;
  }
  fs::path data() const { return f.service->data_folder(); }
  // Writes the Recipe together with an origin whose digest is that of the same content. Sharing
  // needs both to agree; a Recipe written alone is refused with recipe_reinspect_for_share.
  void save(const ProductionRecipe& recipe, std::uint64_t revision = 1) {
    write_recipe(data(), recipe, revision);
    RecipeOrigin origin;
    origin.recipe_digest = compute_recipe_digest(recipe);
    origin.references_observed = true;
    if (!write_recipe_origin_record(data(), recipe.recipe_id, origin)) std::abort();
  }
  std::shared_ptr<kiv::test::FakeWorkProjectHost> host;
  ServiceFixture f;
};

// A missing file means that nothing has been chosen yet and reads as an empty map, while a file
// that is present but wrong is an error.
TEST(RecipeSourceChoices, ReadRules) {
  kiv::test_support::TempDir dir;
  auto none = read_recipe_source_choices(dir.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const fs::path file = dir.path() / "recipe-source-choices.json";
  // The file maps a material's hash to a product id. The key must be 64 lower-case hex digits and
  // the value a decimal id without a leading zero.
  write_text(file, "{\"" + hex('a') + "\": \"12\"}");
  EXPECT_EQ(*read_recipe_source_choices(dir.path()), (TextMap{{hex('a'), "12"}}));
  struct Case {
    std::string text;
    std::string code;
  };
  // The first three are objects of strings whose key or value breaks the rules, which counts as
  // invalid choices. The last three do not have that shape at all, through a number as value, an
  // array, or cut-off JSON, and count as a store failure.
  const std::vector<Case> cases = {
      {"{\"" + hex('A') + "\": \"12\"}", "recipe_source_choices_invalid"},
      {"{\"" + std::string(63, 'a') + "\": \"12\"}", "recipe_source_choices_invalid"},
      {"{\"" + hex('a') + "\": \"012\"}", "recipe_source_choices_invalid"},
      {"{\"" + hex('a') + "\": 12}", "recipe_store_failed"},
      {"[]", "recipe_store_failed"},
      {"{", "recipe_store_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(file, c.text);
    auto read = read_recipe_source_choices(dir.path());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "kiv.yox_production." + c.code);
  }
  // The loop left its last broken text in the file, so one with an invalid key is written again to
  // check the message.
  write_text(file, "{\"" + hex('A') + "\": \"12\"}");
  EXPECT_EQ(detail_of(read_recipe_source_choices(dir.path()).error()), "Saved source choices need repair.");
}

// Each of the three materials gets its preselected product from a different place, so one plan
// shows all the ways a selection can come about.
TEST(RecipeSharePlan, CandidatesPreselectionAndDigest) {
  ShareFixture s;
  ProductionRecipe recipe = saved_recipe("r1");
  // Without an id of its own, material-3 can be preselected from the received source.
  recipe.materials[2].booth_product_id.reset();
  s.save(recipe, 3);
  // material-1 has its own id; material-2 a saved choice; material-3 a
  // received source (the origin below); the saved choice for material-1's
  // digest does not override its own id.
  write_text(s.data() / "recipe-source-choices.json",
             "{\"" + hex('a') + "\": \"555\", \"" + hex('b') + "\": \"77\"}");
  RecipeOrigin origin;
  // Written under the id that save() has just used. The digest has to be that of the Recipe with
  // material-3's id removed, or the origin would not count and no plan would be made.
  origin.recipe_digest = compute_recipe_digest(recipe);
  origin.received_sources = {{"material-3", "31"}};
  ASSERT_TRUE(write_recipe_origin_record(s.data(), "r1", origin));
  // Repeats, the leading zero in "012" and the non-number "x" are dropped, which leaves 9 and 10.
  // They come back as "10", "9" because they are ordered as text, not as numbers.
  s.host->material_products.push(
      std::map<std::string, std::vector<std::string>>{{"material-1", {"9", "10", "9", "012", "x", "10"}}});

  auto plan = plan_recipe_share_sources(*s.f.service, "r1");
  ASSERT_TRUE(plan) << detail_of(plan.error());
  EXPECT_EQ(plan->revision, 3u);
  EXPECT_EQ(plan->title, "Winter look");
  ASSERT_EQ(plan->materials.size(), 3u);
  EXPECT_EQ(plan->materials[0].candidates, (std::vector<std::string>{"10", "9"}));
  // The preselected product need not be among the candidates: the list holds 10 and 9, yet the
  // Recipe's own id is chosen.
  EXPECT_EQ(plan->materials[0].selected_product_id, "1234567");
  EXPECT_EQ(plan->materials[1].selected_product_id, "77");
  EXPECT_EQ(plan->materials[2].selected_product_id, "31");
  // The plan digest is bare hex, 64 characters long, without the "sha256:" prefix that Recipe
  // digests carry.
  EXPECT_EQ(plan->plan_digest.size(), 64u);
  // The Recipe's digest goes into the plan digest, so a later edit of the Recipe makes an older
  // plan digest stale.
  EXPECT_EQ(plan->plan_digest, compute_share_plan_digest(*plan, compute_recipe_digest(recipe)));

  // Without a counting origin there is no plan.
  ProductionRecipe bare = saved_recipe("no-origin");
  write_recipe(s.data(), bare, 1);
  auto refused = plan_recipe_share_sources(*s.f.service, "no-origin");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.recipe_reinspect_for_share");
}

// Runs through the refusals first, while no choices file exists, then a success that creates the
// file, then later preparations that update it or leave it alone, and last a plan outdated by an
// edit.
TEST(RecipeSharePreparation, ChoicesStalenessAndTheChoicesFile) {
  ShareFixture s;
  ProductionRecipe recipe = saved_recipe("r1");
  recipe.materials[2].booth_product_id.reset();
  s.save(recipe);
  auto plan = plan_recipe_share_sources(*s.f.service, "r1");
  ASSERT_TRUE(plan);
  const fs::path choices_file = s.data() / "recipe-source-choices.json";

  // Nothing chosen for material-2 and material-3: the first is named.
  auto missing = prepare_recipe_share(*s.f.service, "r1", plan->plan_digest, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(detail_of(missing.error()), "Choose a BOOTH source for Coat.unitypackage before sharing.");

  TextMap too_many;
  for (int i = 0; i < 65; ++i) too_many["m" + std::to_string(i)] = "1";
  // One map over the limit of 64 entries, one that names a material the Recipe lacks, and one
  // whose product id has a leading zero.
  const std::vector<TextMap> invalid = {too_many, {{"material-9", "5"}}, {{"material-2", "05"}}};
  for (const TextMap& choices : invalid) {
    auto refused = prepare_recipe_share(*s.f.service, "r1", plan->plan_digest, choices);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production.recipe_sources_invalid");
  }
  EXPECT_EQ(prepare_recipe_share(*s.f.service, "r1", std::string(64, '0'), {}).error().code,
            "kiv.yox_production.recipe_share_stale");
  // None of the refused calls may leave choices behind. The file appears with the first successful
  // preparation.
  EXPECT_FALSE(fs::exists(choices_file));

  // The user picks B for material-1 (which names A) and sources for the rest.
  s.host->product_availability.push(std::optional<std::string>("Mika shop"));
  const TextMap choices = {{"material-1", "2222"}, {"material-2", "42"}, {"material-3", "43"}};
  auto shared = prepare_recipe_share(*s.f.service, "r1", plan->plan_digest, choices);
  ASSERT_TRUE(shared) << detail_of(shared.error());
  // The choice is written into the shared Recipe too. If the material kept its old id, the
  // statement checks would find that material and source disagree.
  EXPECT_EQ(shared->document.recipe.materials[0].booth_product_id, "2222");
  EXPECT_EQ(std::get<BoothRecipeSource>(shared->document.sources.at("material-1").form),
            (BoothRecipeSource{"2222", "Mika shop"}));
  EXPECT_EQ(std::get<BoothRecipeSource>(shared->document.sources.at("material-3").form),
            (BoothRecipeSource{"43", std::nullopt}));
  // The file text and the share code are two forms of one document: the first is readable JSON,
  // the second must decode back to the same content.
  EXPECT_EQ(shared->file_text, kiv::json::to_pretty(shared->document));
  auto read_back = read_recipe_share_text(shared->share_code);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(*read_back, shared->document);
  // Choices are remembered by the material's hash and not by its id, so they belong to the file
  // itself and not to this one Recipe.
  EXPECT_EQ(*read_recipe_source_choices(s.data()),
            (TextMap{{hex('a'), "2222"}, {hex('b'), "42"}, {hex('c'), "43"}}));
  EXPECT_FALSE(fs::exists(s.data() / "recipe-source-choices.pending"));

  // A later preparation with one choice keeps the other saved entries; one
  // without choices leaves the file as it is.
  plan = plan_recipe_share_sources(*s.f.service, "r1");
  ASSERT_TRUE(prepare_recipe_share(*s.f.service, "r1", plan->plan_digest, {{"material-2", "44"}}));
  EXPECT_EQ(*read_recipe_source_choices(s.data()),
            (TextMap{{hex('a'), "2222"}, {hex('b'), "44"}, {hex('c'), "43"}}));
  const std::string before = read_text(choices_file);
  plan = plan_recipe_share_sources(*s.f.service, "r1");
  // The same empty choices were refused at the start. They pass now because material-2 and
  // material-3 are preselected from the saved file.
  ASSERT_TRUE(prepare_recipe_share(*s.f.service, "r1", plan->plan_digest, {}));
  EXPECT_EQ(read_text(choices_file), before);

  // The Recipe saved again after the plan was built: stale.
  auto old_plan = plan_recipe_share_sources(*s.f.service, "r1");
  ProductionRecipe edited = recipe;
  edited.title = "Edited";
  // save() also renews the origin, so the edited Recipe is shareable in itself and the refusal is
  // due to the old plan digest.
  s.save(edited, 2);
  EXPECT_EQ(prepare_recipe_share(*s.f.service, "r1", old_plan->plan_digest, {}).error().code,
            "kiv.yox_production.recipe_share_stale");
}

// Checks both sides of the limit: 64 choices are accepted and stored, and one more is refused.
TEST(RecipeSharePreparation, SixtyFourChoicesAtMost) {
  ShareFixture s;
  ProductionRecipe recipe = saved_recipe("r64");
  // The loop runs on the size of the list, not on i. Starting from three materials it adds 61,
  // with suffixes 0000 to 003c.
  for (int i = 0; recipe.materials.size() < 64; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%04x", i);
    // Sixty letters and four suffix digits make a 64-digit hash that is unique for each material.
    // Equal hashes would fall together in the choices file, and it would end up with fewer than 64
    // entries.
    recipe.materials.push_back({"extra-" + std::to_string(i), "Extra.unitypackage", std::string(60, 'd') + suffix,
                                std::nullopt});
  }
  s.save(recipe);
  auto plan = plan_recipe_share_sources(*s.f.service, "r64");
  ASSERT_TRUE(plan) << detail_of(plan.error());
  TextMap choices;
  for (const RecipeMaterial& m : recipe.materials) choices[m.id] = m.booth_product_id.value_or("9");
  ASSERT_EQ(choices.size(), 64u);
  auto shared = prepare_recipe_share(*s.f.service, "r64", plan->plan_digest, choices);
  ASSERT_TRUE(shared) << detail_of(shared.error());
  EXPECT_EQ(read_recipe_source_choices(s.data())->size(), 64u);
  choices["extra-999"] = "9";
  // The plan is made again so that its digest is current and the refusal comes from the choices,
  // not from staleness.
  plan = plan_recipe_share_sources(*s.f.service, "r64");
  EXPECT_EQ(prepare_recipe_share(*s.f.service, "r64", plan->plan_digest, choices).error().code,
            "kiv.yox_production.recipe_sources_invalid");
}

// Covers the two ends of statement building: the older format, which takes bare ids, and a shop
// name from the adapter that makes an otherwise good share fail.
TEST(RecipeSharePreparation, PlainStatementsAndShopNameChecks) {
  ShareFixture s;
  // A "0.4" Recipe shares plain ids.
  const ProductionRecipe old = saved_recipe_v04("r4");
  s.save(old);
  auto plan = plan_recipe_share_sources(*s.f.service, "r4");
  ASSERT_TRUE(plan);
  TextMap choices;
  for (const RecipeMaterial& m : old.materials) choices[m.id] = "8";
  auto shared = prepare_recipe_share(*s.f.service, "r4", plan->plan_digest, choices);
  ASSERT_TRUE(shared) << detail_of(shared.error());
  // std::get throws if the statement holds the BOOTH form, so this also checks that each one is
  // plain text.
  for (const auto& [id, statement] : shared->document.sources) EXPECT_EQ(std::get<std::string>(statement.form), "8");

  // A shop name with a control character is refused by the statement checks,
  // and the choices are not remembered.
  const std::string saved_choices = read_text(s.data() / "recipe-source-choices.json");
  s.save(saved_recipe("r1"));
  plan = plan_recipe_share_sources(*s.f.service, "r1");
  s.host->product_availability.push(std::optional<std::string>("Shop\tname"));
  // The three ids are valid and agree with the Recipe, which leaves the tab in the shop name as
  // the cause of the refusal.
  auto refused = prepare_recipe_share(*s.f.service, "r1", plan->plan_digest,
                                      {{"material-1", "1234567"}, {"material-2", "5"}, {"material-3", "1234567"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(detail_of(refused.error()), "Unsupported source statement.");
  EXPECT_EQ(read_text(s.data() / "recipe-source-choices.json"), saved_choices);
}

}  // namespace share_plan_test
