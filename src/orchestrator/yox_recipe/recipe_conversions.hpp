// Conversions between a production line's observed avatar (prepared
// sources, outfit selections, prefab candidates, applied fits) and the
// portable parts of a Recipe. Each maps a list element by element, keeps
// the order and touches nothing else.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/revisions/revision_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

// Recipe outfits as selections: the source supplying each outfit's
// material (which the caller guarantees), a blank toggle name emptied, no
// prefab GUID.
std::vector<OutfitSelection> recipe_outfits_to_selections(const std::vector<RecipeOutfit>& outfits,
                                                          const TextMap& material_sources);

// Observed outfits as Recipe outfits: source id -> retained input ->
// material id, and the GUID of the inspected prefab of the same source and
// path. recipe_invalid "An observed outfit has no retained input." for an
// outfit whose source retained no input.
Result<std::vector<RecipeOutfit>, AppErrorV1> observed_outfits_to_recipe_outfits(
    const std::vector<OutfitSelection>& outfits, const TextMap& source_inputs, const TextMap& input_materials,
    const std::vector<PrefabCandidate>& prefabs);

// Per material: its id and the ids of the prepared sources, in line order,
// whose digest (every leading "sha256:" removed) is the material's.
std::vector<std::pair<std::string, std::vector<std::string>>> collect_material_source_ids(
    const std::vector<RecipeMaterial>& materials, const std::vector<PreparedSource>& sources);

std::vector<RevisionSource> collect_revision_sources(const std::vector<PreparedSource>& sources);

// {"sourceId", "name" (the item name), "role"}: "avatar" for the source of
// the selected avatar prefab, else "outfit" for a selected outfit's source,
// else "import_only".
std::vector<json::Value> source_roles_to_json_values(const std::vector<PreparedSource>& sources,
                                                     const AssemblySelection& selection,
                                                     const std::vector<PrefabCandidate>& prefabs);

// The inspected name of each outfit's prefab, or its file name without
// ".prefab".
std::vector<std::string> outfit_display_names(const std::vector<OutfitSelection>& outfits,
                                              const std::vector<PrefabCandidate>& prefabs);

std::vector<FitRef> applied_fits_to_fit_refs(const std::vector<AppliedFit>& fits);

}  // namespace kiv::orchestrator
