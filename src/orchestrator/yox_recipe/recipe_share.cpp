/*
 * Gives shared Recipes, their provenance records and the share plan their JSON form. Most records
 * go through a key table, but a source statement has two shapes and no tag, so it has a
 * hand-written writer and reader. The maps of statements in the shared document and the provenance
 * record reach that pair for each of their values. The shape a statement was read in is the shape
 * it is written in, which keeps the digest of a shared Recipe stable.
 */
#include "orchestrator/yox_recipe/recipe_share.hpp"

#include <utility>

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// Without a shop name this writes an object with one key; it does not fall back to the bare string
// form.
constexpr auto kBoothRecipeSourceDesc = json::record<BoothRecipeSource>(
    "BoothRecipeSource", Unknown::Refuse,
    field("boothProductId", &BoothRecipeSource::booth_product_id),
    field("shopName", &BoothRecipeSource::shop_name).null_refused().omit_when_absent());

constexpr auto kSharedRecipeDesc = json::record<SharedRecipe>(
    "SharedRecipe", Unknown::Refuse,
    field("formatVersion", &SharedRecipe::format_version),
    field("recipe", &SharedRecipe::recipe),
    field("sources", &SharedRecipe::sources));

// "receivedStatements" may be missing and then reads as an empty map, whereas "receivedSources" is
// required and written even when empty.
constexpr auto kRecipeOriginDesc = json::record<RecipeOrigin>(
    "RecipeOrigin", Unknown::Refuse,
    field("recipeDigest", &RecipeOrigin::recipe_digest),
    field("pendingRenameDigest", &RecipeOrigin::pending_rename_digest).omit_when_absent(),
    field("inputs", &RecipeOrigin::inputs),
    field("referencesObserved", &RecipeOrigin::references_observed),
    field("receivedSources", &RecipeOrigin::received_sources),
    field("receivedStatements", &RecipeOrigin::received_statements).defaulted().omit_when_empty());

// "selectedProductId" has no omission, so an open choice stays visible as null.
constexpr auto kRecipeShareMaterialDesc = json::record<RecipeShareMaterial>(
    "RecipeShareMaterial", Unknown::Refuse,
    field("materialId", &RecipeShareMaterial::material_id),
    field("packageName", &RecipeShareMaterial::package_name),
    field("candidates", &RecipeShareMaterial::candidates),
    field("selectedProductId", &RecipeShareMaterial::selected_product_id));

// The revision is hashed with the plan, so a plan reviewed at revision 3 has another digest at
// revision 4 even if nothing else differs.
constexpr auto kRecipeSharePlanDesc = json::record<RecipeSharePlan>(
    "RecipeSharePlan", Unknown::Refuse,
    field("recipeId", &RecipeSharePlan::recipe_id),
    field("revision", &RecipeSharePlan::revision),
    field("title", &RecipeSharePlan::title),
    field("materials", &RecipeSharePlan::materials),
    field("planDigest", &RecipeSharePlan::plan_digest));

constexpr auto kRecipeShareExportDesc = json::record<RecipeShareExport>(
    "RecipeShareExport", Unknown::Refuse,
    field("shareCode", &RecipeShareExport::share_code),
    field("fileText", &RecipeShareExport::file_text),
    field("document", &RecipeShareExport::document));

}  // namespace

// RecipeSourceStatement is not in this list because it has no keys of its own; the two functions
// below are its codec.
KIV_JSON_RECORD(BoothRecipeSource, kBoothRecipeSourceDesc)
KIV_JSON_RECORD(SharedRecipe, kSharedRecipeDesc)
KIV_JSON_RECORD(RecipeOrigin, kRecipeOriginDesc)
KIV_JSON_RECORD(RecipeShareMaterial, kRecipeShareMaterialDesc)
KIV_JSON_RECORD(RecipeSharePlan, kRecipeSharePlanDesc)
KIV_JSON_RECORD(RecipeShareExport, kRecipeShareExportDesc)

json::Value to_json_value(const RecipeSourceStatement& value) {
  // Writes whichever form is held: "123" stays a string and {"boothProductId":"123"} stays an
  // object. Turning one into the other would change the shared Recipe's digest.
  return std::visit([](const auto& form) { return json::write_value(form); }, value.form);
}

Result<RecipeSourceStatement, json::ReadError> from_json_value(json::tag<RecipeSourceStatement>,
                                                               const json::Value& value,
                                                               const json::ReadCtx& ctx) {
  using Form = std::variant<std::string, BoothRecipeSource>;
  // The alternatives must match the type and order of the form member, which takes the result
  // directly. The value "123" matches the string, ["123"] falls through to the record's array
  // form, and 42 matches neither and fails.
  auto read = json::read_untagged<Form>(value, ctx, "RecipeSourceStatement");
  if (!read) return Err(std::move(read).error());
  return RecipeSourceStatement{std::move(read).value()};
}

// Reads shapes only; the keys of "sources" are not compared with the Recipe's material ids here.
Result<SharedRecipe, std::string> read_shared_recipe_json(std::string_view text) {
  return json::from_text<SharedRecipe>(text);
}

Result<RecipeOrigin, std::string> read_recipe_origin_json(std::string_view text) {
  return json::from_text<RecipeOrigin>(text);
}

}  // namespace kiv::orchestrator
