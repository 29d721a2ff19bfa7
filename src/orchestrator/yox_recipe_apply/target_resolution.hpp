// Whether a saved Recipe fits a production line as its last inspection saw
// it: the editor and package versions, the owned avatar it goes to, what
// its outfits would change there, and whether it can be laid over that
// avatar or needs a new one. Works only on data at hand and writes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kMaxOwnedAvatarTargets = 64;

// The plan of applying `recipe` to `line` (its digest and fits left empty
// for the review to fill). `recipes` makes the Recipe asset resolution.
Result<RecipeApplyPlan, AppErrorV1> resolve_recipe_apply_target(
    const RecipeServices& recipes, const ProductionRun& line, const ProductionRecipe& recipe,
    const std::optional<std::string>& avatar_global_object_id, std::vector<RecipeMaterialResolution> materials,
    const TextMap& material_choices);

// The first element of `avatars` whose "globalObjectId" is the string `id`.
const json::Value* find_avatar_observation(const std::string& id, const json::Value& avatars);

// The number of current outfits whose source no Recipe outfit names.
std::uint64_t count_retained_outfits(const std::vector<OutfitSelection>& current,
                                     const std::vector<OutfitSelection>& recipe_outfits);

// Whether a resolved source is not among the prepared sources.
bool resolved_source_missing_from_line(const TextMap& resolved_sources, const std::vector<PreparedSource>& sources);

}  // namespace kiv::orchestrator
