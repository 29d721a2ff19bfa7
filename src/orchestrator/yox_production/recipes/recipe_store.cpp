/*
 * Lists, loads, renames and deletes saved Recipes on top of the document store, and reads their
 * images. Changes start with a check of the id and the expected revision, and the document store
 * receives that revision again when it writes, so a change made in between still ends in a
 * conflict. Loading is strict and stops at the first problem, whereas listing skips or shortens
 * entries so that one bad file does not hide the others. Failures of the document store pass
 * through the translation functions here, which decide the error code the caller sees.
 */
#include "orchestrator/yox_production/recipes/recipe_store.hpp"

#include <algorithm>
#include <utility>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace detail_recipe_store {

// A Recipe image that read within its own bound is also within the preview
// image bound, so the preview check decides on the signature and the floor.
static_assert(kMaxRecipeImageBytes <= kMaxPreviewFileBytes);

AppErrorV1 image_invalid() { return yox_production_error_from_str("recipe_image_invalid", kRecipeImageInvalidDetail); }

// Revision 0 is outside the range, which leaves it free to mean "nothing is stored" in a conflict.
// 1 and 9007199254740991 are both accepted.
bool is_safe_revision(std::uint64_t revision) { return revision >= 1 && revision <= kMaxSafeRecipeRevision; }

// The summary of a usable Recipe: it reads, names its own file and validates.
void fill_recipe_summary(SavedRecipeEntry& entry, const json::Value& stored) {
  // All checks come before the first write to the entry, so a Recipe that fails one leaves the
  // summary fields untouched rather than half filled.
  auto recipe = deserialize_production_recipe(stored);
  if (!recipe || recipe->recipe_id != entry.recipe_id || !validate_production_recipe(*recipe)) return;
  std::string avatar_name;
  std::vector<std::string> product_ids;
  for (const RecipeMaterial& material : recipe->materials) {
    if (material.id == recipe->avatar.material_id) avatar_name = material.package_name;
    if (material.booth_product_id) product_ids.push_back(*material.booth_product_id);
  }
  // Sorting first is required, since unique removes only neighbouring duplicates: 20, 10, 20
  // becomes 10, 20, 20 and then 10, 20.
  std::sort(product_ids.begin(), product_ids.end());
  product_ids.erase(std::unique(product_ids.begin(), product_ids.end()), product_ids.end());
  entry.avatar_name = std::move(avatar_name);
  entry.outfit_count = recipe->outfits.size();
  entry.material_count = recipe->materials.size();
  entry.package_count = recipe->packages.size();
  entry.booth_product_ids = std::move(product_ids);
}

// Reads the title from the raw JSON, so a Recipe that no longer deserializes or validates can
// still be shown under its title. A value that is not an object, or a title that is missing, not a
// string or blank, falls back to the id.
std::string listed_title(const json::Value& stored, const std::string& id) {
  if (stored.is_object()) {
    auto title = stored.find("title");
    if (title != stored.end() && title->is_string()) {
      const auto& text = title->get_ref<const std::string&>();
      if (!common::is_blank(text)) return text;
    }
  }
  return id;
}

// Whether a retained line names the Recipe; every line record must read.
Result<void, AppErrorV1> ensure_recipe_unused(const ProductionService& service, std::string_view recipe_id) {
  auto listed = common::list_directory(service.runs_folder());
  // Without a runs folder there are no lines, so nothing can refer to the Recipe.
  if (!listed && listed.error() == std::errc::no_such_file_or_directory) return ok;
  if (!listed) return Err(yox_store_error_from_io_error(listed.error()));
  for (const common::DirectoryEntry& entry : *listed) {
    const fs::path name = common::path_from_utf8(entry.name);
    if (name.extension() != ".json") continue;
    const std::string stem = common::path_to_utf8(name.stem());
    const auto unreadable = [] {
      return Err(yox_production_error_from_str("recipe_references_unreadable",
                                               "A line record cannot be checked for Recipe references."));
    };
    // An unreadable record might name this Recipe, so it blocks the delete instead of being
    // skipped. One such record therefore blocks the deletion of every Recipe until it reads again.
    if (stem.empty() || !common::is_valid_utf8(stem)) return unreadable();
    auto line = read_production_run(service, stem);
    if (!line) return unreadable();
    if (line->recipe_id && *line->recipe_id == recipe_id) {
      return Err(yox_production_error_from_str(
          "recipe_in_use", "A retained line still uses this Recipe. Keep the Recipe while that line exists."));
    }
  }
  return ok;
}

}  // namespace detail_recipe_store

StoredRecipeStore saved_recipe_store(const fs::path& data_folder, std::function<std::string()> now) {
  return StoredRecipeStore{data_folder / kSavedRecipesFolder, std::move(now)};
}

StoredRecipeStore saved_recipe_store(const ProductionService& service) {
  // The clock holds a reference to the service, so the returned store must not outlive it.
  return saved_recipe_store(service.data_folder(), [&service] { return service.now_text(); });
}

std::string format_recipe_store_error(const StoredRecipeStoreError& error) { return error.to_string(); }

RecipeStoreError to_recipe_store_error(const StoredRecipeStoreError& error) {
  switch (error.kind) {
    case StoredRecipeStoreError::Kind::RevisionConflict:
      return RecipeStoreError{RecipeStoreError::RevisionConflict{error.current_revision}};
    case StoredRecipeStoreError::Kind::InvalidId:
      return RecipeStoreError{RecipeStoreError::InvalidRecipeId{}};
    case StoredRecipeStoreError::Kind::StoreFailed:
      break;
  }
  // Store failures keep only their text in this form; the two kinds above keep their own type so
  // that callers can tell them apart.
  return RecipeStoreError{RecipeStoreError::Other{error.to_string()}};
}

AppErrorV1 map_recipe_store_error_to_production_error(const StoredRecipeStoreError& error) {
  switch (error.kind) {
    case StoredRecipeStoreError::Kind::RevisionConflict: {
      AppErrorV1 out = yox_production_error_from_str(
          "recipe_revision_conflict", "The saved Recipe changed. Read its current revision before trying again.");
      out.category = ErrorCategory::Conflict;
      // Passing the stored revision along lets the caller see which revision the Recipe has now
      // without parsing the message.
      out.params->emplace("currentRevision", ParamValue(error.current_revision));
      return out;
    }
    case StoredRecipeStoreError::Kind::InvalidId:
      return yox_production_error_from_str("params_invalid", "Invalid Recipe identity.");
    case StoredRecipeStoreError::Kind::StoreFailed:
      break;
  }
  return yox_store_error_from_recipe_store_error(to_recipe_store_error(error));
}

// Folds every kind of store failure into one code. A revision conflict passed here survives only
// as text, without the currentRevision parameter that the mapping above adds.
AppErrorV1 recipe_store_failed_from_store_error(const StoredRecipeStoreError& error) {
  return yox_production_error_from_text("recipe_store_failed", error.to_string());
}

AppErrorV1 recipe_store_failed_from_json_error(std::string message) {
  return yox_production_error_from_json_error("recipe_store_failed", std::move(message));
}

AppErrorV1 new_recipe_store_failed_error(const common::FsError& error) {
  return yox_production_error_from_io_error("recipe_store_failed", error);
}

AppErrorV1 new_recipe_store_failed_error(const std::error_code& error) {
  return yox_production_error_from_io_error("recipe_store_failed", error);
}

Result<std::optional<std::string>, AppErrorV1> read_bounded_recipe_image_png(const fs::path& path) {
  using namespace detail_recipe_store;
  auto bytes = common::read_file_bounded(path, kMaxRecipeImageBytes);
  if (!bytes) {
    switch (bytes.error().kind) {
      // Having no image is a normal state, so it is a success with an empty optional. Callers have
      // to check both the result and the optional before using the bytes.
      case common::FsErrorKind::NotFound:
        return std::optional<std::string>();
      // In these cases something exists at the path but cannot be accepted as an image, which is
      // reported apart from a file system that failed to deliver it.
      case common::FsErrorKind::SymbolicLink:
      case common::FsErrorKind::NotRegularFile:
      case common::FsErrorKind::TooLarge:
        return Err(image_invalid());
      default:
        return Err(yox_store_error_from_io_error(bytes.error()));
    }
  }
  if (!is_bounded_png_image(*bytes)) return Err(image_invalid());
  return std::optional<std::string>(std::move(bytes).value());
}

Result<LoadedSavedRecipe, AppErrorV1> load_saved_recipe(const fs::path& data_folder, std::string_view recipe_id) {
  auto stored = read_stored_recipe_document(saved_recipe_store(data_folder), recipe_id);
  if (!stored) return Err(yox_store_error_from_recipe_store_error(to_recipe_store_error(stored.error())));
  if (!*stored) return Err(yox_production_error_from_str("recipe_missing", kRecipeMissingDetail));
  auto recipe = deserialize_production_recipe((*stored)->recipe);
  if (!recipe) return Err(yox_store_error_from_json_error(std::move(recipe).error()));
  KIV_TRY_VOID(validate_production_recipe(*recipe));
  // The id inside the document must match the id it was requested under; otherwise a file copied
  // or renamed by hand would load as a different Recipe.
  if (recipe->recipe_id != recipe_id) {
    return Err(yox_production_error_from_str("recipe_invalid", kRecipeIdentityChangedDetail));
  }
  return LoadedSavedRecipe{std::move(**stored), std::move(recipe).value()};
}

Result<std::vector<SavedRecipeEntry>, AppErrorV1> list_saved_recipes(const fs::path& data_folder) {
  using namespace detail_recipe_store;
  const StoredRecipeStore store = saved_recipe_store(data_folder);
  std::vector<SavedRecipeEntry> entries;
  auto listed = common::list_directory(store.folder);
  // The folder may not exist before the first Recipe is saved, so this is an empty list and not an
  // error.
  if (!listed && listed.error() == std::errc::no_such_file_or_directory) return entries;
  if (!listed) return Err(yox_store_error_from_io_error(listed.error()));
  for (const common::DirectoryEntry& listed_entry : *listed) {
    const std::string& name = listed_entry.name;
    // The suffix ".json" has five characters, so a name of that length or less has no id in front
    // of it. "a.json" has six and yields the id "a".
    if (name.size() <= 5 || !name.ends_with(".json")) continue;
    const std::string_view id = std::string_view(name).substr(0, name.size() - 5);
    if (!is_valid_recipe_id(id)) continue;
    auto document = read_stored_recipe_document(store, id);
    // Read errors are dropped here on purpose of the list's tolerance: the entry is left out and
    // the loop goes on.
    if (!document || !*document) continue;
    StoredRecipeDocument& stored = **document;
    if (!is_safe_revision(stored.revision) || common::is_blank(stored.updated_at)) continue;
    SavedRecipeEntry entry;
    entry.recipe_id = std::string(id);
    entry.revision = stored.revision;
    entry.title = listed_title(stored.recipe, entry.recipe_id);
    entry.updated_at = std::move(stored.updated_at);
    fill_recipe_summary(entry, stored.recipe);
    entries.push_back(std::move(entry));
  }
  // Update times are compared as text, so newest first holds as long as their text order follows
  // time order. The id breaks ties, which keeps the order the same from call to call.
  std::sort(entries.begin(), entries.end(), [](const SavedRecipeEntry& a, const SavedRecipeEntry& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.recipe_id < b.recipe_id;
  });
  return entries;
}

Result<StoredRecipeDocument, AppErrorV1> check_recipe_identity_and_revision(const fs::path& data_folder,
                                                                           std::string_view recipe_id,
                                                                           std::uint64_t expected_revision) {
  using namespace detail_recipe_store;
  if (!is_valid_recipe_id(recipe_id) || !is_safe_revision(expected_revision)) {
    return Err(yox_production_error_from_str("params_invalid", kRecipeRevisionParamsDetail));
  }
  auto stored = read_stored_recipe_document(saved_recipe_store(data_folder), recipe_id);
  if (!stored) return Err(map_recipe_store_error_to_production_error(stored.error()));
  // A Recipe deleted in the meantime is reported as a conflict with revision 0, not as missing. An
  // expected revision of 0 was already refused above, so the two cannot be confused.
  if (!*stored) return Err(map_recipe_store_error_to_production_error(StoredRecipeStoreError::revision_conflict(0)));
  if ((*stored)->revision != expected_revision) {
    return Err(map_recipe_store_error_to_production_error(
        StoredRecipeStoreError::revision_conflict((*stored)->revision)));
  }
  return std::move(**stored);
}

Result<StoredRecipeDocument, AppErrorV1> rename_stored_recipe(const ProductionService& service,
                                                              std::string_view recipe_id,
                                                              std::uint64_t expected_revision,
                                                              std::string_view new_title) {
  KIV_TRY(StoredRecipeDocument stored,
          check_recipe_identity_and_revision(service.data_folder(), recipe_id, expected_revision));
  // The save raises the revision by one, and from 9007199254740991 that would leave the range a
  // caller may name, so the Recipe could no longer be changed or deleted.
  if (expected_revision == kMaxSafeRecipeRevision) {
    return Err(yox_production_error_from_str("params_invalid", kRecipeRevisionExhaustedDetail));
  }
  auto recipe = deserialize_production_recipe(stored.recipe);
  if (!recipe) return Err(yox_store_error_from_json_error(std::move(recipe).error()));
  // The Recipe is validated before and after the title change. The first check reports a stored
  // Recipe that was already invalid, the second a new title that breaks the rules.
  KIV_TRY_VOID(validate_production_recipe(*recipe));
  if (recipe->recipe_id != recipe_id) {
    return Err(yox_production_error_from_str("recipe_invalid", kRecipeIdentityChangedDetail));
  }
  ProductionRecipe retitled = *recipe;
  retitled.title = std::string(new_title);
  KIV_TRY_VOID(validate_production_recipe(retitled));
  // The positional form has no member to replace; it is left as stored.
  if (!stored.recipe.is_object()) {
    return Err(yox_production_error_from_str("store_failed",
                                             "A Recipe stored in array form cannot change its title."));
  }
  // The edit is made on a copy of the stored JSON and not by writing the deserialized Recipe back,
  // so members the reader does not carry over are kept.
  json::Value changed = stored.recipe;
  changed["title"] = std::string(new_title);
  // The origin step must succeed before the document is saved; if it fails, the stored Recipe
  // still has its old title and revision. It is completed below only once the save has gone
  // through.
  KIV_TRY_VOID(read_recipe_origin_record(service.data_folder(), *recipe, retitled));
  auto saved = save_stored_recipe_document(saved_recipe_store(service), recipe_id, changed, expected_revision);
  if (!saved) return Err(map_recipe_store_error_to_production_error(saved.error()));
  finish_recipe_origin_rename(service.data_folder(), retitled);
  return std::move(saved).value();
}

Result<void, AppErrorV1> delete_stored_recipe(const ProductionService& service, std::string_view recipe_id,
                                              std::uint64_t expected_revision) {
  using namespace detail_recipe_store;
  KIV_TRY_VOID(check_recipe_identity_and_revision(service.data_folder(), recipe_id, expected_revision));
  // The check for lines comes before the still is moved, so a refusal because of a line leaves
  // both files alone.
  KIV_TRY_VOID(ensure_recipe_unused(service, recipe_id));

  const StoredRecipeStore store = saved_recipe_store(service);
  return remove_recipe_still_with_document(
      service.data_folder() / kRecipeStillsFolder / (std::string(recipe_id) + ".png"),
      [&]() -> Result<void, AppErrorV1> {
        // The expected revision is passed once more because the check at the top and this delete
        // are separate steps. A conflict found here makes the caller of this function put the
        // still back.
        auto deleted = delete_stored_recipe_document(store, recipe_id, expected_revision);
        if (!deleted) return Err(map_recipe_store_error_to_production_error(deleted.error()));
        return ok;
      });
}

Result<void, AppErrorV1> remove_recipe_still_with_document(
    const fs::path& still, const std::function<Result<void, AppErrorV1>()>& delete_document) {
  // The still is moved aside rather than removed, so that it can be put
  // back when the document cannot be deleted.
  // The file layer keeps the system's own error: a still that is missing,
  // with or without its folder, is "no still" on every system.
  fs::path aside = still;
  // The aside name stays in the same folder and changes only the extension, so "abc.png" becomes
  // "abc.deleting" and the move is a plain rename.
  aside.replace_extension(".deleting");
  auto moved = common::replace_file(still, aside);
  // Remembers whether there was a still at all. Without one, the later steps must not touch the
  // aside name, which could belong to an earlier delete.
  const bool moved_aside = moved.has_value();
  if (!moved && moved.error() != std::errc::no_such_file_or_directory) {
    return Err(yox_store_error_from_io_error(moved.error()));
  }
  auto deleted = delete_document();
  if (!deleted) {
    // The result of moving the still back is ignored, so that the caller receives the error that
    // stopped the delete.
    if (moved_aside) (void)common::replace_file(aside, still);
    return deleted;
  }
  // The document is already gone at this point, so a failure to remove the aside file does not
  // turn the delete into an error.
  if (moved_aside) (void)common::remove_file(aside);
  return ok;
}

}  // namespace kiv::orchestrator
