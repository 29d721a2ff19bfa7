/*
 * Computes SHA-256 digests of Recipes and plans from their JSON text, so two values share a digest
 * when they are written alike. Recipe digests hash the value alone. Plan digests first blank the
 * plan's own digest member and then hash the plan together with what it was made for, so a change
 * in either shows.
 */
#include "orchestrator/yox_recipe/recipe_digest.hpp"

#include <utility>

#include "common/codec_io.hpp"
#include "common/hash.hpp"

namespace kiv::orchestrator {

namespace detail_recipe_digest {

// A digest cannot cover itself, so the member is blanked before hashing. The result is then the
// same whether or not the plan already carries its digest, which lets one function both create and
// recheck it. The plan is taken by value, so the caller's stays intact.
json::Value emptied(json::Value plan) {
  // Assigning a present key keeps its place among the members.
  plan["planDigest"] = "";
  return plan;
}

json::Value digest_object(json::Value plan, json::Value recipe) {
  json::Value object = json::Value::object();
  object["plan"] = std::move(plan);
  object["recipe"] = std::move(recipe);
  return object;
}

}  // namespace detail_recipe_digest

AppErrorV1 new_recipe_serialize_failed_error(std::string reason) {
  AppErrorV1 error = new_app_error("kiv.recipe.serialize_failed", ErrorCategory::Internal,
                                   "errors.recipe.serializeFailed", "corr-recipe-digest");
  error.recoverable = false;
  error.retryable = false;
  return app_error_with_param(std::move(error), "reason", ParamValue(std::move(reason)));
}

std::string compute_recipe_digest_text(const json::Value& value) {
  return common::sha256_digest_text(json::write_canonical(value));
}

std::string compute_recipe_digest(const ProductionRecipe& recipe) {
  return compute_recipe_digest_text(json::to_value(recipe));
}

std::string canonical_shared_recipe_json(const SharedRecipe& shared) {
  return json::write_canonical(json::to_value(shared));
}

// Hashes exactly the text that canonical_shared_recipe_json returns, so the digest can be checked
// against that text.
std::string compute_shared_recipe_digest(const SharedRecipe& shared) {
  return common::sha256_digest_text(canonical_shared_recipe_json(shared));
}

json::Value plan_value_for_digest(const RecipeSharePlan& plan) {
  return detail_recipe_digest::emptied(json::to_value(plan));
}
json::Value plan_value_for_digest(const RecipeMaterialPlan& plan) {
  return detail_recipe_digest::emptied(json::to_value(plan));
}
json::Value plan_value_for_digest(const RecipeApplyPlan& plan) {
  return detail_recipe_digest::emptied(json::to_value(plan));
}

// The Recipe enters as its digest text, so the document itself is not needed here; the material
// plan below embeds the whole Recipe instead.
std::string compute_share_plan_digest(const RecipeSharePlan& plan, std::string_view recipe_digest) {
  const json::Value object =
      detail_recipe_digest::digest_object(plan_value_for_digest(plan), json::Value(std::string(recipe_digest)));
  return common::sha256_hex(json::write_canonical(object));
}

std::string compute_material_plan_digest(const RecipeMaterialPlan& plan, const ProductionRecipe& recipe) {
  const json::Value object = detail_recipe_digest::digest_object(plan_value_for_digest(plan), json::to_value(recipe));
  return common::sha256_hex(json::write_canonical(object));
}

std::string compute_apply_plan_digest(const RecipeApplyPlan& plan, const json::Value& run,
                                      const StoredRecipeDocument& recipe) {
  json::Value object = json::Value::object();
  object["operation"] = "apply_recipe";
  object["run"] = run;
  object["recipe"] = json::to_value(recipe);
  object["comparison"] = plan_value_for_digest(plan);
  // This digest uses the compact writer, not the canonical one of the other two plans. Changing
  // the writer, or the names or order of the members above, can change the digest of an unchanged
  // plan.
  return common::sha256_hex(json::write_compact(object));
}

}  // namespace kiv::orchestrator
