/*
 * Fills a line with what the adapter's inspection of the work project returns, then derives
 * further records from it. The inspection comes first and the Editor check second, so nothing is
 * written to the line until both have passed. The garment fit changes are read back from the
 * result just stored, and a Recipe line without a confirmed plan is resolved once more. A fresh
 * project fingerprint and a raised revision come last, and the first failing step ends the
 * sequence.
 */
#include "orchestrator/yox_production/steps/unity_inspection.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_production/fits/plan_fit_helpers.hpp"
#include "orchestrator/yox_production/jobs/optimizer_warnings.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_unity_inspection {

// `result`."facts"."fitChanges" as garment fit changes; a missing or
// malformed value reads as none.
std::vector<GarmentFitChanges> reported_fit_changes(const json::Value& result) {
  if (!result.is_object()) return {};
  auto facts = result.find("facts");
  if (facts == result.end() || !facts->is_object()) return {};
  auto changes = facts->find("fitChanges");
  if (changes == facts->end() || !changes->is_array()) return {};
  std::vector<GarmentFitChanges> read;
  for (const json::Value& entry : *changes) {
    auto one = json::from_value<GarmentFitChanges>(entry);
    // One unreadable entry discards the entries read before it too: good, bad, good gives an empty
    // list, never a partial one.
    if (!one) return {};
    read.push_back(std::move(one).value());
  }
  return read;
}

// The Recipe resolved against the line again: its materials once (only
// while none are recorded), then its prefab and material references.
Result<void, AppErrorV1> refresh_recipe_resolution(const ProductionService& service, ProductionRun& line) {
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  auto loaded = recipes->load_recipe_with_origin(service, *line.recipe_id);
  if (!loaded) return Err(yox_store_error_from_recipe_store_error(loaded.error()));
  const ProductionRecipe& recipe = loaded->recipe;
  // Materials already on the line survive repeated inspections, while the asset references further
  // down are resolved on each call.
  if (line.recipe_materials.empty()) {
    KIV_TRY(std::vector<RecipeMaterialResolution> resolutions,
            recipes->resolve_recipe_material_choices(recipe, list_prepared_sources_as_packages(line.sources),
                                                     HeldProducts{}, TextMap{}));
    line.recipe_materials = std::move(resolutions);
    KIV_TRY(TextMap sources, recipes->require_all_recipe_materials_resolved(line.recipe_materials));
    line.recipe_material_sources = std::move(sources);
  }
  // Reads the materials from the line, so it must follow the block above. The three results
  // replace the old ones only when the whole call succeeded.
  KIV_TRY(ResolvedRecipeAssets assets, recipes->resolve_recipe_asset_references(recipe, line, line.recipe_materials));
  line.selection = std::move(assets.selection);
  line.recipe_adjustments = std::move(assets.adjustments);
  line.recipe_differences = std::move(assets.differences);
  return ok;
}

}  // namespace detail_unity_inspection

Result<void, AppErrorV1> inspect_run_in_unity_and_record_facts(const ProductionService& service,
                                                               ProductionRun& line, TaskContext& task) {
  using namespace detail_unity_inspection;
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  // The lambda bounds the life of the step context. Its destructor removes the line's progress
  // entry, so that happens before publish_unity_progress below takes a release of its own for the
  // same line.
  HostResult<WorkProjectInspection> inspected = [&] {
    UnityStepContext step = bind_unity_step_to_current_step(service, line, task);
    return service.adapter().inspect_work_project(line, step);
  }();
  if (!inspected) return Err(std::move(inspected).error());
  WorkProjectInspection& record = *inspected;
  // Exact texts: "2022.3.22f1" and "2022.3.22f1c1" are different Editors.
  if (record.editor_version != line.editor.version) {
    return Err(new_yox_production_error("editor_drift", "Running Editor identity differs from the selected Editor."));
  }

  line.prefabs = std::move(record.prefabs);
  line.unity_fingerprint = std::move(record.project_fingerprint);
  line.result = std::move(record.result);
  update_osc_gimmick_optimizer_warning(line);
  // Reads line.result, so it must follow the move above; record.result has been moved from by
  // then.
  line.fit_changes = reported_fit_changes(line.result);
  line.observed_at = format_now_rfc3339_100ns();

  // Once a digest is confirmed, the selection, adjustments and differences stay as they were
  // confirmed. The recipe_id test also guards the dereference inside the helper.
  if (!line.confirmed_digest && line.recipe_id) KIV_TRY_VOID(refresh_recipe_resolution(service, line));

  // Ends the line's live Unity progress on every path below.
  ProductionProgressTable::Release live = steps->publish_unity_progress(service, line, task);
  // A second fingerprint, taken by the adapter from the project root and kept apart from the one
  // in the inspection record. A failure here returns before the revision is raised.
  KIV_TRY(std::string fingerprint, service.adapter().fingerprint_work_project(line.project_root, FingerprintOptions{}));
  line.project_fingerprint = std::move(fingerprint);
  return raise_run_revision(line);
}

}  // namespace kiv::orchestrator
