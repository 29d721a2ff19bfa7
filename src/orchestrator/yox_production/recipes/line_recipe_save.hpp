// Saving a finished production line as a new Recipe: the checks that the
// line can be reproduced and is still what it was inspected as, the Recipe
// built from its last inspection with its adjustments and marketplace
// product ids, the origin record, the stored document and the Recipe's
// still. Also the test whether a line's work project folder is gone.
//
// Runs on the thread that answers the request and takes no lock of its own;
// the document store serialises its writes and refuses to overwrite a
// Recipe that already exists.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kRecipeSaveReinspectDetail =
    "Reinspect current project changes before saving a Recipe.";
inline constexpr std::string_view kRecipeExistsDetail = "Save a revised Recipe under a new identity.";

// Fills each Recipe material's marketplace product id: the product the
// player chose for the material's digest (saved source choices) wins;
// otherwise the adapter's candidates for the line's prepared sources of
// that digest, sorted and without duplicates, give the id when exactly one
// remains, and no id otherwise. The result is validated. Errors of the
// saved choices, the adapter and the validator are returned.
Result<void, AppErrorV1> fill_recipe_material_product_ids(const ProductionService& service,
                                                          const ProductionRun& line, ProductionRecipe& recipe);

// Saves the line `run_id` as the new Recipe `recipe_id` titled `title` and
// returns the stored document. Refusals, the first one returned: the line's
// read errors; face_tracking_manual_replay for a line with an opaque
// creator patch; inspect_required "Reinspect current project changes before
// saving a Recipe." for a phase other than "succeeded" or "ready" and for a
// changed work project (the fingerprint's own errors returned as they are);
// the Recipe builder's errors; the product-id errors; store_failed and
// recipe_exists "Save a revised Recipe under a new identity." from the
// store. Before the origin record is written nothing is stored, except that
// a line still carrying the older fingerprint form gets the current one.
// The origin record is written before the document, so a failed document
// write leaves it behind. The line's front preview still becomes the
// Recipe's still when there is one; that never changes the outcome.
Result<StoredRecipeDocument, AppErrorV1> review_recipe_save(const ProductionService& service, std::string_view run_id,
                                                            std::string_view recipe_id, std::string_view title);

// True when the file system cannot report on the line's work project folder
// (gone or unreachable), false when it can.
bool is_line_project_gone(const ProductionRun& line);

}  // namespace kiv::orchestrator
