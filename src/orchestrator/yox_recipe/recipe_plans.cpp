/*
 * Gives the material resolutions, line differences and reviewed plans their JSON form, and derives
 * a plan's material choices from its resolutions. No table here has a default or an omission, so a
 * record's set of keys is the same whatever its values are. That matters because plans are hashed
 * through these tables: adding, renaming or dropping a key changes the digests of plans that hold
 * the record. The three text readers at the end cover the records kept in stored documents.
 */
#include "orchestrator/yox_recipe/recipe_plans.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// Used twice inside a resolution, for the chosen package and for each candidate, so a change here
// shows in both places.
constexpr auto kMaterialPackageDesc = json::record<MaterialPackage>(
    "MaterialPackage", Unknown::Refuse,
    field("sourceId", &MaterialPackage::source_id),
    field("packageName", &MaterialPackage::package_name),
    field("sha256", &MaterialPackage::sha256));

// "status" and "resolved" are read and written independently; the table does not check that they
// agree. Code that needs the chosen package should test "resolved", as
// map_resolved_material_sources does.
constexpr auto kRecipeMaterialResolutionDesc = json::record<RecipeMaterialResolution>(
    "RecipeMaterialResolution", Unknown::Refuse,
    field("materialId", &RecipeMaterialResolution::material_id),
    field("packageName", &RecipeMaterialResolution::package_name),
    field("boothProductId", &RecipeMaterialResolution::booth_product_id),
    field("status", &RecipeMaterialResolution::status),
    field("resolved", &RecipeMaterialResolution::resolved),
    field("candidates", &RecipeMaterialResolution::candidates),
    field("downloadNames", &RecipeMaterialResolution::download_names));

// The key "planDigest" must keep this name and stay in the table: the digest is taken with that
// member present and emptied. The apply plan and the share plan rely on the same key.
constexpr auto kRecipeMaterialPlanDesc = json::record<RecipeMaterialPlan>(
    "RecipeMaterialPlan", Unknown::Refuse,
    field("recipeId", &RecipeMaterialPlan::recipe_id),
    field("materials", &RecipeMaterialPlan::materials),
    field("materialChoices", &RecipeMaterialPlan::material_choices),
    field("ready", &RecipeMaterialPlan::ready),
    field("planDigest", &RecipeMaterialPlan::plan_digest));

// "count" is a value of its own and is not worked out from the length of "paths" here, so whoever
// fills the record sets both.
constexpr auto kRecipeDifferenceDesc = json::record<RecipeDifference>(
    "RecipeDifference", Unknown::Refuse,
    field("kind", &RecipeDifference::kind),
    field("materialId", &RecipeDifference::material_id),
    field("before", &RecipeDifference::before),
    field("after", &RecipeDifference::after),
    field("rule", &RecipeDifference::rule),
    field("paths", &RecipeDifference::paths),
    field("count", &RecipeDifference::count));

// Targets are part of the apply plan, so a change of "verified" alone already gives that plan
// another digest.
constexpr auto kRecipeAvatarTargetDesc = json::record<RecipeAvatarTarget>(
    "RecipeAvatarTarget", Unknown::Refuse,
    field("globalObjectId", &RecipeAvatarTarget::global_object_id),
    field("name", &RecipeAvatarTarget::name),
    field("verified", &RecipeAvatarTarget::verified));

// The two sides are raw JSON values because the settings differ in type: a conflict over "active"
// holds booleans, one over "bone" holds texts. The member named field is reached by its qualified
// name and does not clash with the json::field function that builds the entry.
constexpr auto kRecipeApplyConflictDesc = json::record<RecipeApplyConflict>(
    "RecipeApplyConflict", Unknown::Refuse,
    field("sourceId", &RecipeApplyConflict::source_id),
    field("packageName", &RecipeApplyConflict::package_name),
    field("field", &RecipeApplyConflict::field),
    field("current", &RecipeApplyConflict::current),
    field("incoming", &RecipeApplyConflict::incoming));

// Field order counts here. The apply plan's digest is taken over compact JSON whose members are
// not sorted, so moving a line changes the digest even when no value does. The same goes for the
// records nested in this plan. The material plan is hashed in sorted form and does not depend on
// order.
constexpr auto kRecipeApplyPlanDesc = json::record<RecipeApplyPlan>(
    "RecipeApplyPlan", Unknown::Refuse,
    field("runId", &RecipeApplyPlan::run_id),
    field("recipeId", &RecipeApplyPlan::recipe_id),
    field("title", &RecipeApplyPlan::title),
    field("avatarName", &RecipeApplyPlan::avatar_name),
    field("avatarGlobalObjectId", &RecipeApplyPlan::avatar_global_object_id),
    field("planDigest", &RecipeApplyPlan::plan_digest),
    field("conflicts", &RecipeApplyPlan::conflicts),
    field("retainedOutfits", &RecipeApplyPlan::retained_outfits),
    field("overlayBlocker", &RecipeApplyPlan::overlay_blocker),
    field("recipeSelection", &RecipeApplyPlan::recipe_selection),
    field("currentSelection", &RecipeApplyPlan::current_selection),
    field("targets", &RecipeApplyPlan::targets),
    field("fits", &RecipeApplyPlan::fits),
    field("materials", &RecipeApplyPlan::materials),
    field("materialChoices", &RecipeApplyPlan::material_choices),
    field("recipeDifferences", &RecipeApplyPlan::recipe_differences),
    field("canApply", &RecipeApplyPlan::can_apply));

// Not part of the reviewed plan, so its fields do not enter the plan digest. "newAvatarKey" is
// written as null when no new avatar is involved.
constexpr auto kRecipeApplyTargetDesc = json::record<RecipeApplyTarget>(
    "RecipeApplyTarget", Unknown::Refuse,
    field("avatarGlobalObjectId", &RecipeApplyTarget::avatar_global_object_id),
    field("newAvatarKey", &RecipeApplyTarget::new_avatar_key),
    field("writeSourceIds", &RecipeApplyTarget::write_source_ids));

}  // namespace

// Nested records need their line as much as the plans do: the apply plan holds lists of conflicts,
// targets, resolutions and differences, and each element is written through its own codec.
KIV_JSON_RECORD(MaterialPackage, kMaterialPackageDesc)
KIV_JSON_RECORD(RecipeMaterialResolution, kRecipeMaterialResolutionDesc)
KIV_JSON_RECORD(RecipeMaterialPlan, kRecipeMaterialPlanDesc)
KIV_JSON_RECORD(RecipeDifference, kRecipeDifferenceDesc)
KIV_JSON_RECORD(RecipeAvatarTarget, kRecipeAvatarTargetDesc)
KIV_JSON_RECORD(RecipeApplyConflict, kRecipeApplyConflictDesc)
KIV_JSON_RECORD(RecipeApplyPlan, kRecipeApplyPlanDesc)
KIV_JSON_RECORD(RecipeApplyTarget, kRecipeApplyTargetDesc)

TextMap map_resolved_material_sources(const std::vector<RecipeMaterialResolution>& materials) {
  // A map assigned in list order keeps, for a repeated id, the latest pair:
  // the same as a stable sort by id followed by "last one wins".
  TextMap choices;
  // Unresolved entries are skipped, not recorded as empty, so they never erase an earlier choice.
  // For "body" with source "s1", "hair" unresolved and "body" again unresolved, the result is just
  // "body" -> "s1"; had the last entry been resolved to "s2", it would have replaced "s1".
  for (const auto& material : materials) {
    if (material.resolved) choices.insert_or_assign(material.material_id, material.resolved->source_id);
  }
  // The map can be smaller than the list, through unresolved or repeated ids, and is empty for an
  // empty list.
  return choices;
}

// Checks the record's shape only: a text whose "status" and "resolved" disagree is still read.
Result<RecipeMaterialResolution, std::string> deserialize_recipe_material_resolution(std::string_view text) {
  return json::from_text<RecipeMaterialResolution>(text);
}

Result<MaterialPackage, std::string> deserialize_material_package(std::string_view text) {
  return json::from_text<MaterialPackage>(text);
}

Result<RecipeDifference, std::string> deserialize_recipe_difference(std::string_view text) {
  return json::from_text<RecipeDifference>(text);
}

}  // namespace kiv::orchestrator
