/*
 * Turns a finished line into a stored Recipe. review_recipe_save reads the line, lets
 * check_line_savable refuse it or renew its fingerprint, builds the Recipe, and has
 * fill_recipe_material_product_ids settle the product ids. Only then does it write, in a fixed
 * order: origin record, document, still. Each failure before the still returns at once, so no
 * later step runs on a refused line or Recipe.
 */
#include "orchestrator/yox_production/recipes/line_recipe_save.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/recipe_filters.hpp"
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "orchestrator/yox_recipe/recipe_building.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"
#include "orchestrator/yox_recipe_share/share_plan.hpp"

namespace kiv::orchestrator {

namespace detail_line_recipe_save {

AppErrorV1 reinspect_before_saving() {
  return yox_production_error_from_str("inspect_required", kRecipeSaveReinspectDetail);
}

AppErrorV1 store_failed_from(const StoredRecipeStoreError& error) {
  return yox_store_error_from_recipe_store_error(to_recipe_store_error(error));
}

// The line as it may be saved: reproducible, finished and unchanged since
// its inspection. A line still carrying the older fingerprint form is
// stored with the current one.
Result<void, AppErrorV1> check_line_savable(const ProductionService& service, ProductionRun& line) {
  // These two refusals read only the line, so they come before the comparison, which needs the
  // step runners and the work project.
  if (requires_face_tracking_manual_replay(line)) return Err(face_tracking_manual_replay_error());
  if (line.phase != "succeeded" && line.phase != "ready") return Err(reinspect_before_saving());
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  KIV_TRY(FingerprintComparison comparison, steps->compare_work_project_fingerprint(service, line));
  if (!comparison.equal) return Err(reinspect_before_saving());
  // The comparison can call two fingerprints equal although their texts differ. The line then
  // takes the current text, and since it is the caller's own object, the Recipe is built from the
  // renewed line. A failed save of the line ends the Recipe save as well.
  if (comparison.current != line.project_fingerprint) {
    line.project_fingerprint = std::move(comparison.current);
    KIV_TRY_VOID(save_production_run(service, line));
  }
  return ok;
}

}  // namespace detail_line_recipe_save

Result<void, AppErrorV1> fill_recipe_material_product_ids(const ProductionService& service,
                                                          const ProductionRun& line, ProductionRecipe& recipe) {
  KIV_TRY(const TextMap chosen, read_recipe_source_choices(service.data_folder()));
  std::map<std::string, std::vector<std::string>> sources_by_material;
  // A material without a matching source still gets an entry, with an empty list. The lists are
  // gathered first so that the adapter is asked once for all materials.
  for (const RecipeMaterial& material : recipe.materials) {
    sources_by_material[material.id] = collect_sources_with_material_digest_trimmed(line.sources, material);
  }
  KIV_TRY(auto candidates, service.adapter().find_recipe_material_products(recipe.materials, sources_by_material));
  for (RecipeMaterial& material : recipe.materials) {
    // The saved choice is looked up by digest, not by material id, so two materials with the same
    // digest get the same product.
    if (auto choice = chosen.find(material.sha256); choice != chosen.end()) {
      material.booth_product_id = choice->second;
      continue;
    }
    std::vector<std::string> products;
    if (auto listed = candidates.find(material.id); listed != candidates.end()) products = listed->second;
    // std::unique drops only neighbouring equals, so the sort must come first. Candidates 20, 10,
    // 20 become 10, 20 and settle nothing; 10, 10 becomes a single 10, which is used.
    std::sort(products.begin(), products.end());
    products.erase(std::unique(products.begin(), products.end()), products.end());
    if (products.size() == 1) {
      material.booth_product_id = std::move(products.front());
    } else {
      // Clears an id the Recipe may already carry, so an open choice never keeps an earlier value.
      material.booth_product_id.reset();
    }
  }
  return validate_production_recipe(recipe);
}

Result<StoredRecipeDocument, AppErrorV1> review_recipe_save(const ProductionService& service, std::string_view run_id,
                                                            std::string_view recipe_id, std::string_view title) {
  using namespace detail_line_recipe_save;
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY_VOID(check_line_savable(service, line));

  KIV_TRY(ProductionRecipe recipe, build_recipe_from_assembled_avatar(
                                       line, recipe_id, title, collect_line_recipe_adjustments(service, line)));
  KIV_TRY_VOID(fill_recipe_material_product_ids(service, line, recipe));

  const StoredRecipeStore store = saved_recipe_store(service);
  // The outer result tells whether the store could be read, the inner value whether a document
  // exists. Asking before the origin record is written keeps a refused duplicate from leaving an
  // origin behind.
  auto existing = read_stored_recipe_document(store, recipe_id);
  if (!existing) return Err(store_failed_from(existing.error()));
  if (*existing) return Err(yox_production_error_from_str("recipe_exists", kRecipeExistsDetail));

  KIV_TRY_VOID(record_saved_recipe_origin(service.data_folder(), line, recipe));
  // The read above does not reserve the id. If another request stores the same Recipe in between,
  // the store's own refusal to overwrite decides here.
  auto saved = save_stored_recipe_document(store, recipe_id, json::to_value(recipe), 0);
  if (!saved) return Err(store_failed_from(saved.error()));
  // Comes after the document is stored, so a failed save adds no still.
  store_recipe_still_from_front_preview(service.data_folder(), line, recipe_id);
  return std::move(saved).value();
}

bool is_line_project_gone(const ProductionRun& line) {
  std::error_code ec;
  // The overload with an error code reports failures without throwing. Both tests below are needed
  // to cover a reported error and a plain "not found" status. Anything that exists at the path
  // counts as present, even a file.
  const std::filesystem::file_status status = std::filesystem::status(common::path_from_utf8(line.project_root), ec);
  return ec || !std::filesystem::exists(status);
}

}  // namespace kiv::orchestrator
