// The two conversions between a production line and a Recipe:
// - a Recipe from a line whose avatar was assembled and then inspected: the
//   editor's facts say which avatar and outfits the scene really holds,
//   which material sources were used and which package versions the
//   project holds;
// - the assembly selection that puts a Recipe together on a line, given
//   which line source supplies each Recipe material.
// Both are pure functions of their arguments and validate the Recipe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

// One observed outfit as a Recipe outfit: its source's material id, the
// selection's prefab path, the GUID of the first inspected prefab of that
// source and path, and the switch settings copied. "recipe_invalid" when the
// outfit's source is not a source of the line (`source_materials` maps the
// retained source ids to material ids).
Result<RecipeOutfit, AppErrorV1> recipe_outfit_from_selection(
    const OutfitSelection& outfit, const std::map<std::string, const PreparedSource*, std::less<>>& sources,
    const TextMap& source_materials, const std::vector<PrefabCandidate>& prefabs);

// The Recipe of the line's last inspected assembly, with `recipe_id`, the
// trimmed `title` and the line's `adjustments` (whose fits and lighting
// entries still carry the line's own material ids). Fails with
// "recipe_scene_unverified" or "recipe_invalid", or validation's error.
Result<ProductionRecipe, AppErrorV1> build_recipe_from_assembled_avatar(
    const ProductionRun& line, std::string_view recipe_id, std::string_view title,
    const std::optional<RecipeAdjustments>& adjustments);

// The selection that assembles `recipe` on a line; `material_sources` maps
// each Recipe material id to the line source that supplies it. Fails with
// validation's error or "recipe_material_missing".
Result<AssemblySelection, AppErrorV1> assembly_selection_from_recipe(const ProductionRecipe& recipe,
                                                                     const TextMap& material_sources);

}  // namespace kiv::orchestrator
