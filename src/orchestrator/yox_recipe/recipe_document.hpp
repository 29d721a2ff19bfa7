// The Recipe document: how one avatar was assembled on a production line
// (its material packages, the avatar prefab, the outfits and how they are
// bound, the pinned package versions and the adjustments made afterwards),
// the stored wrapper of a saved Recipe and the entries of the Recipe list.
//
// Readers check shapes and JSON types only; whether a Recipe is acceptable
// (format versions, identifiers, bounds, cross-references) is the Recipe
// validation's question. Every Recipe record refuses keys it does not know
// and keys given twice. Optional texts ("boothProductId", "prefabGuid", a
// lighting entry's "materialId") refuse null: only leaving the key out (or
// the trailing element of the array form) gives none. Writers leave out
// exactly what reads back as the same value: absent optional texts,
// absent adjustments, empty fits, false optimizer, true saved, empty group.
// "packages" is a byte-ordered map; a key repeated inside it keeps the
// later value. Recipe digests hash the canonical JSON of this form, so the
// omissions are part of the digests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

// One purchased material package.
struct RecipeMaterial {
  std::string id;            // the id every "materialId" refers to
  std::string package_name;  // file name of the package
  std::string sha256;        // the package file's digest, hex text
  std::optional<std::string> booth_product_id;

  bool operator==(const RecipeMaterial&) const = default;
};
KIV_JSON_CODEC(RecipeMaterial);

// The avatar prefab inside one material.
struct RecipePrefab {
  std::string material_id;
  std::string prefab_path;
  std::optional<std::string> prefab_guid;

  bool operator==(const RecipePrefab&) const = default;
};
KIV_JSON_CODEC(RecipePrefab);

struct RecipeOutfit {
  std::string material_id;
  std::string prefab_path;
  std::optional<std::string> prefab_guid;
  BindingMode mode = BindingMode::MergeArmature;
  std::string bone;         // the humanoid bone for "attach_to_bone"
  std::string toggle_name;  // the menu switch label; empty for no switch
  bool active = false;      // the switch starts on
  bool saved = true;        // the switch state is saved
  std::string group;        // exclusive switch group; empty for none

  bool operator==(const RecipeOutfit&) const = default;
};
KIV_JSON_CODEC(RecipeOutfit);

// The garment fit of one material.
struct RecipeFit {
  std::string material_id;
  std::vector<FitObject> objects;

  bool operator==(const RecipeFit&) const = default;
};
KIV_JSON_CODEC(RecipeFit);

// The lighting limits of one material file, kept as the number texts the
// material file holds (JSON strings, never numbers).
struct RecipeLighting {
  std::optional<std::string> material_id;
  std::string material;  // asset path of the material file
  std::string min;
  std::string max;

  bool operator==(const RecipeLighting&) const = default;
};
KIV_JSON_CODEC(RecipeLighting);

struct RecipeAdjustments {
  std::vector<RecipeLighting> lighting;
  std::vector<std::string> sdk_fixes;  // in the SDK's own words
  std::vector<RecipeFit> fits;
  bool optimizer = false;  // Avatar Optimizer runs on the line

  bool operator==(const RecipeAdjustments&) const = default;
};
KIV_JSON_CODEC(RecipeAdjustments);

struct ProductionRecipe {
  std::string format_version;
  std::string recipe_id;
  std::string title;
  std::string editor_version;
  std::vector<RecipeMaterial> materials;
  RecipePrefab avatar;
  std::vector<RecipeOutfit> outfits;
  TextMap packages;  // VPM package id -> exact version
  std::optional<RecipeAdjustments> adjustments;

  bool operator==(const ProductionRecipe&) const = default;
};
KIV_JSON_CODEC(ProductionRecipe);

// A saved Recipe (or another stored document) with its store revision.
// The reader skips keys it does not know; all three are required.
struct StoredRecipeDocument {
  json::Value recipe;  // as stored, copied unchanged
  std::uint64_t revision = 0;
  std::string updated_at;

  bool operator==(const StoredRecipeDocument&) const = default;
};
KIV_JSON_CODEC(StoredRecipeDocument);

// One entry of the saved Recipe list: four keys always, then the Recipe's
// statistics ("avatarName" .. "boothProductIds") only when the entry
// carries them; the list builder sets all five or none.
struct RecipeListEntry {
  std::string recipe_id;
  std::uint64_t revision = 0;
  std::string title;
  std::string updated_at;
  std::optional<std::string> avatar_name;
  std::optional<std::uint64_t> outfit_count;
  std::optional<std::uint64_t> material_count;
  std::optional<std::uint64_t> package_count;
  std::optional<std::vector<std::string>> booth_product_ids;

  bool operator==(const RecipeListEntry&) const = default;
};
KIV_JSON_CODEC(RecipeListEntry);
// The same entry under the names the store and the routes use.
using SavedRecipeSummary = RecipeListEntry;
using SavedRecipeEntry = RecipeListEntry;

// Readers of stored text: the text must be one JSON value (only white space
// may follow); messages end with " at line L column C".
Result<ProductionRecipe, std::string> read_production_recipe_json(std::string_view text);
Result<RecipeMaterial, std::string> read_recipe_material_json(std::string_view text);
Result<RecipePrefab, std::string> read_recipe_prefab_json(std::string_view text);
Result<RecipeOutfit, std::string> read_recipe_outfit_json(std::string_view text);
Result<RecipeAdjustments, std::string> read_recipe_adjustments_json(std::string_view text);
Result<RecipeLighting, std::string> read_recipe_lighting_json(std::string_view text);
Result<RecipeFit, std::string> read_recipe_fit_json(std::string_view text);

// A Recipe from an already parsed value (a stored document's "recipe"),
// by the same rules; the message carries no position.
Result<ProductionRecipe, std::string> deserialize_production_recipe(const json::Value& value);

}  // namespace kiv::orchestrator
