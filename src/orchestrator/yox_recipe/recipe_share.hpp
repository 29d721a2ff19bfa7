// What a shared Recipe is made of and what the Recipe store keeps about one:
// the shared document (`SharedRecipe`) with one marketplace source statement
// per material, the provenance record of a saved Recipe (`RecipeOrigin`),
// the share plan the user reviews before sharing and the export result.
//
// Readers refuse keys outside their tables and keys given twice. Maps
// ("sources", "inputs", "receivedSources", "receivedStatements") are
// byte-ordered; a key repeated inside one keeps the later value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

// The marketplace source of one material. The array form holds one value
// (the product id) or two (and the shop name).
struct BoothRecipeSource {
  std::string booth_product_id;
  std::optional<std::string> shop_name;  // null refused; left out when none

  bool operator==(const BoothRecipeSource&) const = default;
};
KIV_JSON_CODEC(BoothRecipeSource);

// One material's source statement, without a tag: a bare string (the older
// form: the product id alone) or a `BoothRecipeSource` object. Reading tries
// the string first, then the object; any failure of the second try is
// "data did not match any variant of untagged enum RecipeSourceStatement".
struct RecipeSourceStatement {
  std::variant<std::string, BoothRecipeSource> form;

  bool operator==(const RecipeSourceStatement&) const = default;
};
KIV_JSON_CODEC(RecipeSourceStatement);

using SourceStatementMap = std::map<std::string, RecipeSourceStatement>;

// The shareable Recipe: the payload of share text and share images.
struct SharedRecipe {
  std::string format_version;
  ProductionRecipe recipe;
  SourceStatementMap sources;  // Recipe material id -> statement

  bool operator==(const SharedRecipe&) const = default;
};
KIV_JSON_CODEC(SharedRecipe);

// The provenance of a saved Recipe, one pretty file per Recipe.
struct RecipeOrigin {
  std::string recipe_digest;                         // "sha256:" digest of the Recipe
  std::optional<std::string> pending_rename_digest;  // the digest after a rename under way
  std::map<std::string, std::vector<std::string>> inputs;
  bool references_observed = false;
  TextMap received_sources;
  SourceStatementMap received_statements;  // left out when empty

  bool operator==(const RecipeOrigin&) const = default;
};
KIV_JSON_CODEC(RecipeOrigin);

// One material of a share plan.
struct RecipeShareMaterial {
  std::string material_id;
  std::string package_name;
  std::vector<std::string> candidates;
  std::optional<std::string> selected_product_id;  // null while none is chosen

  bool operator==(const RecipeShareMaterial&) const = default;
};
KIV_JSON_CODEC(RecipeShareMaterial);

struct RecipeSharePlan {
  std::string recipe_id;
  std::uint64_t revision = 0;
  std::string title;
  std::vector<RecipeShareMaterial> materials;
  std::string plan_digest;  // 64 lower-case hex digits

  bool operator==(const RecipeSharePlan&) const = default;
};
KIV_JSON_CODEC(RecipeSharePlan);

// The result of exporting a Recipe.
struct RecipeShareExport {
  std::string share_code;
  std::string file_text;  // the document's pretty text
  SharedRecipe document;

  bool operator==(const RecipeShareExport&) const = default;
};
KIV_JSON_CODEC(RecipeShareExport);

// The largest pretty text of a shared Recipe that may be shared.
inline constexpr std::size_t kMaxSharedRecipeFileBytes = 262144;

// Readers of stored or received text; messages end with " at line L column C".
Result<SharedRecipe, std::string> read_shared_recipe_json(std::string_view text);
Result<RecipeOrigin, std::string> read_recipe_origin_json(std::string_view text);

}  // namespace kiv::orchestrator
