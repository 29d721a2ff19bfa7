// Sharing a saved Recipe: the share plan the user reviews (one entry per
// material with its candidate marketplace products and a preselected one),
// the user's saved source choices ("recipe-source-choices.json", material
// digest -> product id, shared by all Recipes), and the preparation of the
// share text and file.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_recipe/recipe_share.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kRecipeSourceChoicesFile = "recipe-source-choices.json";
inline constexpr std::size_t kMaxShareSourceChoices = 64;

// The saved choices; none without a file. recipe_store_failed when the file
// does not read as a JSON object of strings, recipe_source_choices_invalid
// when a key is not 64 lower-case hex digits or a value not a canonical id.
Result<TextMap, AppErrorV1> read_recipe_source_choices(const std::filesystem::path& data_folder);

// The plan of a Recipe that has a counting origin; its digest binds the plan
// to the Recipe's current content.
Result<RecipeSharePlan, AppErrorV1> plan_recipe_share_sources(const ProductionService& service,
                                                              std::string_view recipe_id);

// The share text, file text and document for the plan of digest
// `plan_digest` and the user's `choices` (material id -> product id). Only
// after everything else succeeded are the choices merged into the saved
// ones (under a process-wide lock, so two preparations never lose each
// other's choices); without choices the file is not touched.
Result<RecipeShareExport, AppErrorV1> prepare_recipe_share(const ProductionService& service,
                                                           std::string_view recipe_id, std::string_view plan_digest,
                                                           const TextMap& choices);

}  // namespace kiv::orchestrator
