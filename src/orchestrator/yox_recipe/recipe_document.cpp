/*
 * Ties each Recipe record to its JSON form through one constexpr table, which serves reading and
 * writing alike. The tables nest: a Recipe's table reaches the material, prefab, outfit and
 * adjustment records through their own codecs, so a rule set on a part holds wherever that part
 * occurs. The text readers and the value reader at the end add no rules of their own; they pick a
 * table by type and hand back its result or a message. Recipe digests cover what these tables
 * write, so a new key that is always written changes the digest of Recipes already saved.
 */
#include "orchestrator/yox_recipe/recipe_document.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// The first three keys are required in both directions. Only the product id may be missing, and it
// stands last so that the array form can drop it as its trailing element.
constexpr auto kRecipeMaterialDesc = json::record<RecipeMaterial>(
    "RecipeMaterial", Unknown::Refuse,
    field("id", &RecipeMaterial::id),
    field("packageName", &RecipeMaterial::package_name),
    field("sha256", &RecipeMaterial::sha256),
    field("boothProductId", &RecipeMaterial::booth_product_id).null_refused().omit_when_absent());

// Same treatment of the optional text as in the material table: a prefab without a GUID is written
// with two keys, not with a null third one.
constexpr auto kRecipePrefabDesc = json::record<RecipePrefab>(
    "RecipePrefab", Unknown::Refuse,
    field("materialId", &RecipePrefab::material_id),
    field("prefabPath", &RecipePrefab::prefab_path),
    field("prefabGuid", &RecipePrefab::prefab_guid).null_refused().omit_when_absent());

// "saved" needs its explicit default because a missing key has to mean true: true is left out on
// writing, so a plain default of false would turn it off on the next read. False is written out
// and read back as false. "mode", "bone", "toggleName" and "active" have no default, so even an
// outfit without a bone or a switch must carry them, with empty texts.
constexpr auto kRecipeOutfitDesc = json::record<RecipeOutfit>(
    "RecipeOutfit", Unknown::Refuse,
    field("materialId", &RecipeOutfit::material_id),
    field("prefabPath", &RecipeOutfit::prefab_path),
    field("prefabGuid", &RecipeOutfit::prefab_guid).null_refused().omit_when_absent(),
    field("mode", &RecipeOutfit::mode),
    field("bone", &RecipeOutfit::bone),
    field("toggleName", &RecipeOutfit::toggle_name),
    field("active", &RecipeOutfit::active),
    field("saved", &RecipeOutfit::saved).defaulted([] { return true; }).omit_when_true(),
    field("group", &RecipeOutfit::group).defaulted().omit_when_empty());

// Neither key has a default or an omission, so a fit with no objects still writes "objects" as an
// empty list.
constexpr auto kRecipeFitDesc = json::record<RecipeFit>(
    "RecipeFit", Unknown::Refuse,
    field("materialId", &RecipeFit::material_id),
    field("objects", &RecipeFit::objects));

// Since the limits are texts, "0.1" and "0.10" remain different values: they compare unequal and
// give the Recipe different digests.
constexpr auto kRecipeLightingDesc = json::record<RecipeLighting>(
    "RecipeLighting", Unknown::Refuse,
    field("materialId", &RecipeLighting::material_id).null_refused().omit_when_absent(),
    field("material", &RecipeLighting::material),
    field("min", &RecipeLighting::min),
    field("max", &RecipeLighting::max));

// "lighting" and "sdkFixes" are required and written even when empty, while "fits" and "optimizer"
// may be missing. An empty adjustments record therefore writes {"lighting":[],"sdkFixes":[]},
// which is not the same as a Recipe without "adjustments" and hashes differently.
constexpr auto kRecipeAdjustmentsDesc = json::record<RecipeAdjustments>(
    "RecipeAdjustments", Unknown::Refuse,
    field("lighting", &RecipeAdjustments::lighting),
    field("sdkFixes", &RecipeAdjustments::sdk_fixes),
    field("fits", &RecipeAdjustments::fits).defaulted().omit_when_empty(),
    field("optimizer", &RecipeAdjustments::optimizer).defaulted().omit_when_false());

// "adjustments": null and a missing key (or array tail) both give none.
constexpr auto kProductionRecipeDesc = json::record<ProductionRecipe>(
    "ProductionRecipe", Unknown::Refuse,
    field("formatVersion", &ProductionRecipe::format_version),
    field("recipeId", &ProductionRecipe::recipe_id),
    field("title", &ProductionRecipe::title),
    field("editorVersion", &ProductionRecipe::editor_version),
    field("materials", &ProductionRecipe::materials),
    field("avatar", &ProductionRecipe::avatar),
    field("outfits", &ProductionRecipe::outfits),
    field("packages", &ProductionRecipe::packages),
    field("adjustments", &ProductionRecipe::adjustments).defaulted().omit_when_absent());

// Ignoring unknown keys applies to the wrapper alone. "recipe" is kept as a raw value, so an
// unknown key inside it survives here and is refused only when deserialize_production_recipe reads
// that value.
constexpr auto kStoredRecipeDocumentDesc = json::record<StoredRecipeDocument>(
    "StoredRecipeDocument", Unknown::Ignore,
    field("recipe", &StoredRecipeDocument::recipe),
    field("revision", &StoredRecipeDocument::revision),
    field("updatedAt", &StoredRecipeDocument::updated_at));

// The statistics are left out by absence, not by value: an entry with an outfit count of 0 still
// writes "outfitCount": 0.
constexpr auto kRecipeListEntryDesc = json::record<RecipeListEntry>(
    "RecipeListEntry", Unknown::Ignore,
    field("recipeId", &RecipeListEntry::recipe_id),
    field("revision", &RecipeListEntry::revision),
    field("title", &RecipeListEntry::title),
    field("updatedAt", &RecipeListEntry::updated_at),
    field("avatarName", &RecipeListEntry::avatar_name).omit_when_absent(),
    field("outfitCount", &RecipeListEntry::outfit_count).omit_when_absent(),
    field("materialCount", &RecipeListEntry::material_count).omit_when_absent(),
    field("packageCount", &RecipeListEntry::package_count).omit_when_absent(),
    field("boothProductIds", &RecipeListEntry::booth_product_ids).omit_when_absent());

}  // namespace

// These definitions stand outside the unnamed namespace because the header declares the codecs for
// other files. A new record needs its declaration there, a table above and a line here.
KIV_JSON_RECORD(RecipeMaterial, kRecipeMaterialDesc)
KIV_JSON_RECORD(RecipePrefab, kRecipePrefabDesc)
KIV_JSON_RECORD(RecipeOutfit, kRecipeOutfitDesc)
KIV_JSON_RECORD(RecipeFit, kRecipeFitDesc)
KIV_JSON_RECORD(RecipeLighting, kRecipeLightingDesc)
KIV_JSON_RECORD(RecipeAdjustments, kRecipeAdjustmentsDesc)
KIV_JSON_RECORD(ProductionRecipe, kProductionRecipeDesc)
KIV_JSON_RECORD(StoredRecipeDocument, kStoredRecipeDocumentDesc)
KIV_JSON_RECORD(RecipeListEntry, kRecipeListEntryDesc)

Result<ProductionRecipe, std::string> read_production_recipe_json(std::string_view text) {
  // The text readers differ only in the type that selects the table. Each expects exactly that
  // record at the top level, so a whole Recipe handed to a part reader fails instead of having the
  // part picked out of it.
  return json::from_text<ProductionRecipe>(text);
}
Result<RecipeMaterial, std::string> read_recipe_material_json(std::string_view text) {
  return json::from_text<RecipeMaterial>(text);
}
Result<RecipePrefab, std::string> read_recipe_prefab_json(std::string_view text) {
  return json::from_text<RecipePrefab>(text);
}
Result<RecipeOutfit, std::string> read_recipe_outfit_json(std::string_view text) {
  return json::from_text<RecipeOutfit>(text);
}
Result<RecipeAdjustments, std::string> read_recipe_adjustments_json(std::string_view text) {
  return json::from_text<RecipeAdjustments>(text);
}
Result<RecipeLighting, std::string> read_recipe_lighting_json(std::string_view text) {
  return json::from_text<RecipeLighting>(text);
}
Result<RecipeFit, std::string> read_recipe_fit_json(std::string_view text) {
  return json::from_text<RecipeFit>(text);
}

Result<ProductionRecipe, std::string> deserialize_production_recipe(const json::Value& value) {
  auto read = json::from_value<ProductionRecipe>(value);
  // Only the message goes on to the caller, which gives this reader the same error type as the
  // text readers.
  if (!read) return Err(std::move(read).error().message);
  return std::move(read).value();
}

}  // namespace kiv::orchestrator
