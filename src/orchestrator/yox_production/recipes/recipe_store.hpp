// The saved Recipes of the production service: one stored document per
// Recipe in "recipes-v04" of the production data folder, kept by the
// recipe document store under optimistic revisions. This module adds the
// Recipe rules on top of that store: the list the front end shows, the
// title change and the delete (both under an expected revision), the load
// of one validated Recipe, the bounded read of Recipe images, and the
// translation of document-store failures into production errors.
//
// Every operation holds no lock of its own; the document store serialises
// its own writes and replaces files by rename, so a list that runs beside a
// change sees each document whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/fs_safe.hpp"
#include "common/result.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_store_error.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kSavedRecipesFolder = "recipes-v04";
inline constexpr std::string_view kRecipeStillsFolder = "recipe-stills";
// The largest safe integer of a JSON number: the highest revision a caller
// may name.
inline constexpr std::uint64_t kMaxSafeRecipeRevision = 9007199254740991ULL;
inline constexpr std::uint64_t kMaxRecipeImageBytes = 655360;

inline constexpr std::string_view kRecipeRevisionParamsDetail =
    "Expected a Recipe identity and a positive safe revision.";
inline constexpr std::string_view kRecipeRevisionExhaustedDetail = "This Recipe cannot increment its revision safely.";
inline constexpr std::string_view kRecipeIdentityChangedDetail = "Recipe identity changed.";
inline constexpr std::string_view kRecipeMissingDetail = "The saved Recipe is no longer available.";
inline constexpr std::string_view kRecipeImageInvalidDetail = "The Recipe image is not a bounded PNG file.";

// The document store over "<data>/recipes-v04", stamping with `now`.
StoredRecipeStore saved_recipe_store(const std::filesystem::path& data_folder,
                                     std::function<std::string()> now = {});
StoredRecipeStore saved_recipe_store(const ProductionService& service);

// "revision conflict: stored revision is N", "invalid recipe id" or
// "recipe store io: <text>".
std::string format_recipe_store_error(const StoredRecipeStoreError& error);
// The same failure in the form the Recipe services hand around.
RecipeStoreError to_recipe_store_error(const StoredRecipeStoreError& error);

// recipe_revision_conflict (category conflict, number param
// "currentRevision"), params_invalid "Invalid Recipe identity.", or
// store_failed with the store's text.
AppErrorV1 map_recipe_store_error_to_production_error(const StoredRecipeStoreError& error);

// "recipe_store_failed", the storage failure of the origin, source-choice
// and share stores, from the document store's text, a JSON error text, or
// a file-system error.
AppErrorV1 recipe_store_failed_from_store_error(const StoredRecipeStoreError& error);
AppErrorV1 recipe_store_failed_from_json_error(std::string message);
AppErrorV1 new_recipe_store_failed_error(const common::FsError& error);
AppErrorV1 new_recipe_store_failed_error(const std::error_code& error);

// A Recipe image of 8 to 655360 bytes beginning with the PNG signature.
// A missing file gives no image; a link, a folder, a larger or shorter file
// or other bytes give recipe_image_invalid; another file failure
// store_failed. The file is opened without following a link and checked
// through the opened handle, so nothing can be swapped in between.
Result<std::optional<std::string>, AppErrorV1> read_bounded_recipe_image_png(const std::filesystem::path& path);

// A saved Recipe as stored and as read.
struct LoadedSavedRecipe {
  StoredRecipeDocument document;
  ProductionRecipe recipe;
};

// The stored, validated Recipe `recipe_id`, whatever its revision:
// recipe_missing when nothing is stored, store_failed for a store failure
// or a value that is not a Recipe, the validator's error, recipe_invalid
// "Recipe identity changed." when its inner id is another.
Result<LoadedSavedRecipe, AppErrorV1> load_saved_recipe(const std::filesystem::path& data_folder,
                                                        std::string_view recipe_id);

// The list the front end shows, newest "updatedAt" first (equal times by
// id). Files whose name is not "<Recipe id>.json", documents that do not
// read, revisions outside 1..2^53-1 and blank update times are passed over;
// a Recipe that does not read, validate or match its id is listed without
// its summary.
Result<std::vector<SavedRecipeEntry>, AppErrorV1> list_saved_recipes(const std::filesystem::path& data_folder);

// The stored document when `recipe_id` is a Recipe id, `expected_revision`
// lies in 1..2^53-1 and equals the stored revision (a conflict carries the
// stored revision, 0 when nothing is stored).
Result<StoredRecipeDocument, AppErrorV1> check_recipe_identity_and_revision(const std::filesystem::path& data_folder,
                                                                           std::string_view recipe_id,
                                                                           std::uint64_t expected_revision);

// Gives the Recipe a new title: only the stored value's "title" member
// changes, the revision rises by one. The origin record follows the new
// content (pending digest first, folded after the save).
Result<StoredRecipeDocument, AppErrorV1> rename_stored_recipe(const ProductionService& service,
                                                              std::string_view recipe_id,
                                                              std::uint64_t expected_revision,
                                                              std::string_view new_title);

// Deletes the Recipe and its still, unless a retained line uses it. The
// still is moved aside first and put back when the document cannot be
// deleted, so a failed delete changes nothing.
Result<void, AppErrorV1> delete_stored_recipe(const ProductionService& service, std::string_view recipe_id,
                                              std::uint64_t expected_revision);

// The delete's last two steps: the still is renamed to "<id>.deleting",
// `delete_document` runs, and the aside file is then removed, or renamed
// back when the document stays. A missing still is fine; another failure
// to move it is store_failed and the document is not touched.
Result<void, AppErrorV1> remove_recipe_still_with_document(
    const std::filesystem::path& still, const std::function<Result<void, AppErrorV1>()>& delete_document);

}  // namespace kiv::orchestrator
