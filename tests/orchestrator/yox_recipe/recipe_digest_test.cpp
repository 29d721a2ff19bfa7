// Recipe and plan digests: what exactly is hashed, and that a plan's own
// digest member enters its digest as the empty text.
#include "orchestrator/yox_recipe/recipe_digest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "recipe_fixtures.hpp"

namespace recipe_digest_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// Recomputes each digest by hand from the JSON writers and the SHA-256 helpers, compares it with
// the production function, then changes one input to see the digest move. Recipe and shared recipe
// digests carry the "sha256:" prefix, while the three plan digests are bare hex. The prefixed form
// checked here is 71 characters: 7 for the prefix and 64 lower-case hex digits.
bool is_digest_text(const std::string& text) {
  if (text.size() != 71 || text.rfind("sha256:", 0) != 0) return false;
  return text.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
}

TEST(RecipeDigest, ContentDigestsHashTheCanonicalForm) {
  const ProductionRecipe recipe = recipe_fixtures::full_recipe();
  const std::string digest = compute_recipe_digest(recipe);
  EXPECT_TRUE(is_digest_text(digest)) << digest;
  EXPECT_EQ(digest, kiv::common::sha256_digest_text(kiv::json::write_canonical(kiv::json::to_value(recipe))));
  // The canonical form does not depend on member order.
  Value reordered = Value::object();
  const Value value = kiv::json::to_value(recipe);
  // Walking backwards inserts the top-level members in the opposite order; nested objects are
  // copied whole and keep theirs.
  for (auto it = value.rbegin(); it != value.rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_EQ(compute_recipe_digest_text(reordered), digest);

  // One added character in the title is enough to change the digest.
  ProductionRecipe retitled = recipe;
  retitled.title += ".";
  EXPECT_NE(compute_recipe_digest(retitled), digest);

  SharedRecipe shared{"0.6", recipe, {{"m1", RecipeSourceStatement{std::string("1234567")}}}};
  const std::string bytes = canonical_shared_recipe_json(shared);
  // rfind with position 0 is a prefix test. "adjustments" comes first inside the recipe, although
  // the plain writer starts with "formatVersion", so nested members are sorted too.
  EXPECT_EQ(bytes.rfind(R"({"formatVersion":"0.6","recipe":{"adjustments":)", 0), 0U) << bytes;
  EXPECT_EQ(compute_shared_recipe_digest(shared), "sha256:" + kiv::common::sha256_hex(bytes));
}

TEST(RecipeDigest, PlanDigestsHashThePlanWithItsDigestEmptied) {
  const ProductionRecipe recipe = recipe_fixtures::full_recipe();
  const std::string recipe_digest = compute_recipe_digest(recipe);

  RecipeSharePlan share{"recipe-1", 2, "Mika", {{"m1", "Mika.unitypackage", {"1234567"}, "1234567"}}, ""};
  const std::string share_digest = compute_share_plan_digest(share, recipe_digest);
  // The share plan is hashed next to the recipe's digest text, not the recipe itself. Members may
  // be added in either order here because canonical writing sorts them.
  Value share_object = Value::object();
  share_object["recipe"] = recipe_digest;
  share_object["plan"] = kiv::json::to_value(share);  // "planDigest" is "" here
  EXPECT_EQ(share_digest, kiv::common::sha256_hex(kiv::json::write_canonical(share_object)));
  share.plan_digest = share_digest;  // a stored digest does not feed itself
  EXPECT_EQ(compute_share_plan_digest(share, recipe_digest), share_digest);
  EXPECT_EQ(plan_value_for_digest(share)["planDigest"], "");
  // Counterpart to the stored digest, which changes nothing: any ordinary member such as the title
  // still counts.
  share.title = "Mika 2";
  EXPECT_NE(compute_share_plan_digest(share, recipe_digest), share_digest);

  RecipeMaterialPlan material{"recipe-1", {recipe_fixtures::resolution("m1", "s1")}, {{"m1", "s1"}}, true, ""};
  const std::string material_digest = compute_material_plan_digest(material, recipe);
  Value material_object = Value::object();
  material_object["plan"] = kiv::json::to_value(material);
  // Unlike the share plan, the material plan is hashed together with the full recipe.
  material_object["recipe"] = kiv::json::to_value(recipe);
  EXPECT_EQ(material_digest, kiv::common::sha256_hex(kiv::json::write_canonical(material_object)));
  material.plan_digest = material_digest;
  EXPECT_EQ(compute_material_plan_digest(material, recipe), material_digest);
  // The plan stays the same and only the recipe's title differs, so the changed digest must come
  // from the embedded recipe.
  ProductionRecipe retitled = recipe;
  retitled.title = "Other";
  EXPECT_NE(compute_material_plan_digest(material, retitled), material_digest);

  // The apply plan digest is taken over compact JSON in member order.
  RecipeApplyPlan apply;
  apply.run_id = "n3-1";
  apply.recipe_id = "recipe-1";
  apply.title = "Mika";
  // "b" stands before "a" on purpose: a writer that sorted members would produce other bytes and
  // so another digest.
  const Value run = Value::parse(R"({"schemaVersion":"0.1","runId":"n3-1","b":1,"a":2})");
  // Revision and update time are written with the recipe, so they enter the apply digest as well.
  const StoredRecipeDocument stored{kiv::json::to_value(recipe), 4, "2026-01-02T03:04:05Z"};
  const std::string apply_digest = compute_apply_plan_digest(apply, run, stored);
  // This text must be built before apply.plan_digest is filled in, since the comparison part has
  // to hold the empty digest. The order operation, run, recipe, comparison is part of what is
  // hashed.
  const std::string expected_text = R"({"operation":"apply_recipe","run":)" + kiv::json::write_compact(run) +
                                    R"(,"recipe":)" + kiv::json::to_compact(stored) + R"(,"comparison":)" +
                                    kiv::json::to_compact(apply) + "}";
  EXPECT_EQ(apply_digest, kiv::common::sha256_hex(expected_text));
  EXPECT_EQ(apply_digest.size(), 64U);
  apply.plan_digest = apply_digest;
  EXPECT_EQ(compute_apply_plan_digest(apply, run, stored), apply_digest);
  // The emptied member keeps its place among the plan's members.
  const Value emptied = plan_value_for_digest(apply);
  // Index 5 is the sixth member. Position matters because the apply digest follows member order;
  // removing the digest and adding it again at the end would alter the bytes.
  EXPECT_EQ(std::next(emptied.begin(), 5).key(), "planDigest");
  apply.title = "Mika 2";
  EXPECT_NE(compute_apply_plan_digest(apply, run, stored), apply_digest);
}

TEST(RecipeDigest, SerializeFailedError) {
  const AppErrorV1 error = new_recipe_serialize_failed_error("writer failed");
  EXPECT_EQ(error.code, "kiv.recipe.serialize_failed");
  EXPECT_EQ(error.category, ErrorCategory::Internal);
  EXPECT_EQ(error.message_key, "errors.recipe.serializeFailed");
  EXPECT_EQ(error.correlation_id, "corr-recipe-digest");
  EXPECT_FALSE(error.recoverable);
  EXPECT_FALSE(error.retryable);
  // The assertion stops the test before the next line dereferences an absent params map.
  ASSERT_TRUE(error.params);
  EXPECT_EQ(error.params->at("reason"), ParamValue("writer failed"));
}

}  // namespace recipe_digest_test
