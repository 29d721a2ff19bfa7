// The origin records of saved Recipes ("recipe-origins"/"<recipeId>.json")
// and the import of shared Recipes.
//
// An origin says where a Recipe's materials came from: the line's prepared
// sources for a Recipe saved from a line, the received source statements
// for an imported one. It counts only for the Recipe content whose digest
// it records (or the pending digest of a title change under way). Records
// are replaced whole through "<recipeId>.pending" and a rename.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_share.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kRecipeOriginsFolder = "recipe-origins";
inline constexpr std::string_view kSharedRecipeIdPrefix = "shared-";

std::filesystem::path recipe_origin_file_path(const std::filesystem::path& data_folder, std::string_view recipe_id);

// Writes the record as indented JSON through its ".pending" sibling;
// recipe_store_failed on failure (the previous record stays).
Result<void, AppErrorV1> write_recipe_origin_record(const std::filesystem::path& data_folder,
                                                    std::string_view recipe_id, const RecipeOrigin& origin);

// Whether the origin belongs to the Recipe content of digest `digest`.
bool recipe_origin_counts_for(const RecipeOrigin& origin, std::string_view digest);

// The origin that lets the Recipe be shared, its "recipeDigest" set to the
// Recipe's current digest: recipe_reinspect_for_share without one, or when
// it does not count or neither observed references nor received sources.
Result<RecipeOrigin, AppErrorV1> load_recipe_origin_for_share(const std::filesystem::path& data_folder,
                                                              const ProductionRecipe& recipe);

// The saved, validated Recipe with the product ids its counting origin
// received filled into materials that have none; a "0.4" Recipe loses every
// product id.
Result<ProductionRecipe, AppErrorV1> load_recipe_with_origin(const std::filesystem::path& data_folder,
                                                             std::string_view recipe_id);

// Records the origin of a Recipe just saved from `line`.
Result<void, AppErrorV1> record_saved_recipe_origin(const std::filesystem::path& data_folder,
                                                    const ProductionRun& line, const ProductionRecipe& recipe);

// Stores a received share as the Recipe "shared-<64 hex of the share
// digest>" with its origin. The same share again answers the stored
// document as long as it is unchanged and its origin counts; a stored one
// that was edited is recipe_import_conflict.
Result<StoredRecipeDocument, AppErrorV1> import_shared_recipe(const ProductionService& service,
                                                              std::string_view text);

// Before a title change: an origin that counts for `stored` gets the digest
// of `stored` as its digest and that of `retitled` as its pending digest. A
// missing or unreadable record needs nothing; other file failures are
// recipe_store_failed.
Result<void, AppErrorV1> read_recipe_origin_record(const std::filesystem::path& data_folder,
                                                   const ProductionRecipe& stored, const ProductionRecipe& retitled);
// After the retitled Recipe was stored: the pending digest becomes the
// record's digest. Failures are dropped.
void finish_recipe_origin_rename(const std::filesystem::path& data_folder, const ProductionRecipe& retitled);

// JSON equality that tells number kinds apart (1 is not 1.0) and ignores
// the order of object members.
bool json_equal_by_kind(const json::Value& a, const json::Value& b);

}  // namespace kiv::orchestrator
