/*
 * Keeps the picture of a saved Recipe: it builds the paths of Recipe stills and line stills, reads
 * a Recipe's still, and copies a line's front preview into place. Reading and copying both go
 * through the bounded PNG read of the Recipe store, so they accept the same images. Reading
 * reports its errors, while copying gives up silently.
 */
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"

#include <algorithm>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

fs::path recipe_still_path(const fs::path& data_folder, std::string_view recipe_id) {
  return data_folder / kRecipeStillsFolder / (std::string(recipe_id) + ".png");
}

fs::path line_stills_folder(const fs::path& data_folder, std::string_view line_id) {
  return data_folder / "stills" / std::string(line_id);
}

fs::path build_still_image_path(const fs::path& data_folder, std::string_view line_id,
                                std::string_view preview_path) {
  std::string flat(preview_path);
  // Flattens the preview path into one file name, so a line's stills lie directly in its folder:
  // "previews/front.png" becomes "previews_front.png".
  std::replace(flat.begin(), flat.end(), '/', '_');
  return line_stills_folder(data_folder, line_id) / common::path_from_utf8(flat);
}

Result<std::optional<std::string>, AppErrorV1> read_saved_recipe_with_image(const fs::path& data_folder,
                                                                           std::string_view recipe_id) {
  // The Recipe has to load first, so a still whose Recipe is gone or invalid is not handed out.
  KIV_TRY_VOID(load_saved_recipe(data_folder, recipe_id));
  return read_bounded_recipe_image_png(recipe_still_path(data_folder, recipe_id));
}

void store_recipe_still_from_front_preview(const fs::path& data_folder, const ProductionRun& line,
                                           std::string_view recipe_id) {
  // Both ids become file names.
  if (!is_valid_recipe_id(recipe_id) || !is_valid_recipe_id(line.run_id)) return;
  const auto preview = first_front_preview_path(line);
  if (!preview) return;
  auto bytes = read_bounded_recipe_image_png(build_still_image_path(data_folder, line.run_id, *preview));
  // A read error and a missing file are treated alike here, and a still the Recipe already has
  // stays as it was.
  if (!bytes || !*bytes) return;
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  options.create_parent_directories = true;
  (void)common::write_file_atomic(recipe_still_path(data_folder, recipe_id), **bytes, options);
}

}  // namespace kiv::orchestrator
