// Digests of Recipes and of the plans reviewed before a Recipe is shared,
// prepares a line or is applied.
//
// Content digests ("sha256:" followed by 64 lower-case hex digits, 71
// characters) are taken over the canonical JSON (members sorted by key
// bytes, no white space) of a record's JSON value. Plan digests are stored
// in the plans as the 64 hex digits alone, the form the production routes
// require back. While a plan is hashed its own "planDigest" member stays
// in place and holds the empty text.
//
// The JSON values hashed here are built by the record codec and always
// write; a failure to build one is a broken invariant. Callers that must
// report a failure to serialise a Recipe use
// `new_recipe_serialize_failed_error`.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"
#include "orchestrator/yox_recipe/recipe_share.hpp"

namespace kiv::orchestrator {

// "kiv.recipe.serialize_failed", internal, "errors.recipe.serializeFailed",
// correlation id "corr-recipe-digest", neither recoverable nor retryable,
// with the underlying failure's text under params "reason".
AppErrorV1 new_recipe_serialize_failed_error(std::string reason);

// The digest text of a JSON value's canonical form.
std::string compute_recipe_digest_text(const json::Value& value);
// The digest text of a Recipe's JSON value.
std::string compute_recipe_digest(const ProductionRecipe& recipe);
// The canonical JSON bytes of a shared Recipe (the body of share texts).
std::string canonical_shared_recipe_json(const SharedRecipe& shared);
// The digest text over exactly the bytes `canonical_shared_recipe_json` gives.
std::string compute_shared_recipe_digest(const SharedRecipe& shared);

// The JSON value of a plan with its "planDigest" member emptied in place:
// the one form in which plans enter their own digests.
json::Value plan_value_for_digest(const RecipeSharePlan& plan);
json::Value plan_value_for_digest(const RecipeMaterialPlan& plan);
json::Value plan_value_for_digest(const RecipeApplyPlan& plan);

// A share plan's digest: canonical JSON of {"plan", "recipe": the Recipe's
// digest text}, as 64 hex digits.
std::string compute_share_plan_digest(const RecipeSharePlan& plan, std::string_view recipe_digest);

// A material plan's digest: canonical JSON of {"plan", "recipe": the
// Recipe's JSON value}, as 64 hex digits.
std::string compute_material_plan_digest(const RecipeMaterialPlan& plan, const ProductionRecipe& recipe);

// An apply plan's digest: the compact JSON, members in their own order (not
// sorted), of {"operation": "apply_recipe", "run": the working line's JSON
// value, "recipe": the stored Recipe document, "comparison": the plan}, as
// 64 hex digits.
std::string compute_apply_plan_digest(const RecipeApplyPlan& plan, const json::Value& run,
                                      const StoredRecipeDocument& recipe);

}  // namespace kiv::orchestrator
