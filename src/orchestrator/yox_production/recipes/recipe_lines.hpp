// Lines made from a saved Recipe: the plan of how the Recipe's materials
// resolve against the creator's library (with the digest that binds the
// later preparation to it), and the creation of a new line that carries the
// Recipe's pins so its preparation can prove it reproduced the Recipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

class ProductionService;

// The Recipe's materials as the adapter resolves them with the creator's
// `choices`; "ready" when every one is; the digest is 64 hex digits over
// the Recipe and the plan (with an empty digest). Reads only.
Result<RecipeMaterialPlan, AppErrorV1> plan_recipe_materials_for_run(const ProductionService& service,
                                                                     std::string_view recipe_id,
                                                                     const TextMap& choices);

// One choice per Recipe material, in the Recipe's order: its source from
// `sources` (material id -> source id), "avatar" for the Avatar's material,
// "outfit" for an outfit's, "dependency" for the rest. A material missing
// from `sources` is refused as unresolved.
Result<std::vector<SourceChoice>, AppErrorV1> recipe_source_choices(const ProductionRecipe& recipe,
                                                                    const TextMap& sources);

// Resolved source id -> that package's digest, from the resolutions.
TextMap map_resolved_source_digests(const std::vector<RecipeMaterialResolution>& resolutions);

// Creates and saves the line `run_id` from the saved Recipe `recipe_id`
// with the Editor at `editor_path`, which must be the Recipe's exact Editor
// version. Nothing is created when the Recipe, the Editor or a material
// does not resolve.
Result<void, AppErrorV1> create_run_from_recipe(const ProductionService& service, std::string_view run_id,
                                                std::string_view recipe_id, const std::string& editor_path,
                                                const TextMap& choices);

}  // namespace kiv::orchestrator
