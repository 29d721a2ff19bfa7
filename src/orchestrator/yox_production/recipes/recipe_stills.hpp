// Recipe stills: one bounded PNG per saved Recipe, "recipe-stills"/
// "<recipeId>.png" in the production data folder, copied from the line's
// stored front preview when the line is saved as a Recipe. Replaced whole
// through "<recipeId>.pending" and a rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

std::filesystem::path recipe_still_path(const std::filesystem::path& data_folder, std::string_view recipe_id);

// The folder of a line's stills: "stills"/<line id>.
std::filesystem::path line_stills_folder(const std::filesystem::path& data_folder, std::string_view line_id);

// The line's stored still of a preview: "stills"/<line id>/<preview path
// with every "/" replaced by "_">.
std::filesystem::path build_still_image_path(const std::filesystem::path& data_folder, std::string_view line_id,
                                             std::string_view preview_path);

// The still of a loadable saved Recipe, or none when it has no still. The
// Recipe must load (recipe_missing, recipe_invalid, store_failed or the
// validator's error otherwise) and the still must be a bounded PNG.
Result<std::optional<std::string>, AppErrorV1> read_saved_recipe_with_image(const std::filesystem::path& data_folder,
                                                                           std::string_view recipe_id);

// Copies the line's stored still of its first "front" preview to the
// Recipe's still. Never fails: without a usable preview the Recipe keeps no
// new still.
void store_recipe_still_from_front_preview(const std::filesystem::path& data_folder, const ProductionRun& line,
                                           std::string_view recipe_id);

}  // namespace kiv::orchestrator
