/*
 * Turns a saved Recipe into a material plan, and from that plan into a new production line.
 * Planning and line creation share the same two helpers, one that loads the Recipe through the
 * Recipe services and one that has the adapter resolve its materials. Creation then checks the
 * Editor, requires a source for the materials, creates the line in the run store and reads it back
 * to add the Recipe's data. The order matters: the checks come before the first write.
 */
#include "orchestrator/yox_production/recipes/recipe_lines.hpp"

#include <algorithm>
#include <utility>

#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"

namespace kiv::orchestrator {

namespace detail_recipe_lines {

Result<ProductionRecipe, AppErrorV1> load_saved_recipe_for_line(const ProductionService& service,
                                                                std::string_view recipe_id) {
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  auto loaded = recipes->load_recipe_with_origin(service, recipe_id);
  if (!loaded) return Err(yox_store_error_from_recipe_store_error(loaded.error()));
  return std::move(loaded->recipe);
}

// Takes an already loaded Recipe so that line creation, which also needs the Recipe for its Editor
// check and pins, does not load it a second time.
Result<RecipeMaterialPlan, AppErrorV1> plan_for_recipe(const ProductionService& service, const ProductionRecipe& recipe,
                                                       std::string_view recipe_id, const TextMap& choices) {
  KIV_TRY(std::vector<RecipeMaterialResolution> materials, service.adapter().plan_recipe_materials(recipe, choices));
  RecipeMaterialPlan plan;
  plan.recipe_id = std::string(recipe_id);
  // One material that is not Ready makes the whole plan not ready: with statuses Ready, Ready and
  // anything else the result is false. A Recipe with no materials counts as ready, because all_of
  // is true for an empty range.
  plan.ready = std::all_of(materials.begin(), materials.end(), [](const RecipeMaterialResolution& material) {
    return material.status == RecipeMaterialStatus::Ready;
  });
  plan.materials = std::move(materials);
  plan.material_choices = choices;
  // The digest comes last because it covers the other plan fields; a field set after this line
  // would not be reflected in it. The plan's own digest member is still empty here.
  plan.plan_digest = compute_material_plan_digest(plan, recipe);
  return plan;
}

}  // namespace detail_recipe_lines

Result<RecipeMaterialPlan, AppErrorV1> plan_recipe_materials_for_run(const ProductionService& service,
                                                                     std::string_view recipe_id,
                                                                     const TextMap& choices) {
  KIV_TRY(ProductionRecipe recipe, detail_recipe_lines::load_saved_recipe_for_line(service, recipe_id));
  return detail_recipe_lines::plan_for_recipe(service, recipe, recipe_id, choices);
}

Result<std::vector<SourceChoice>, AppErrorV1> recipe_source_choices(const ProductionRecipe& recipe,
                                                                    const TextMap& sources) {
  std::vector<SourceChoice> choices;
  for (const RecipeMaterial& material : recipe.materials) {
    auto source = sources.find(material.id);
    if (source == sources.end()) {
      return Err(new_yox_production_error("recipe_materials_unresolved",
                                          "Review the complete Recipe material list before preparing or applying it."));
    }
    SourceRole role = SourceRole::Dependency;
    // The Avatar test comes first, so a material named both as the Avatar's and by an outfit gets
    // the Avatar role. With materials m1, m2 and m3, Avatar m1 and one outfit on m2, the roles
    // come out as Avatar, Outfit, Dependency.
    if (material.id == recipe.avatar.material_id) {
      role = SourceRole::Avatar;
    } else if (std::any_of(recipe.outfits.begin(), recipe.outfits.end(),
                           [&](const RecipeOutfit& outfit) { return outfit.material_id == material.id; })) {
      role = SourceRole::Outfit;
    }
    choices.push_back({source->second, role});
  }
  return choices;
}

TextMap map_resolved_source_digests(const std::vector<RecipeMaterialResolution>& resolutions) {
  TextMap digests;
  for (const RecipeMaterialResolution& resolution : resolutions) {
    // Unresolved materials leave no entry. Two materials resolved to the same source share one
    // entry, and the later one's digest is kept.
    if (resolution.resolved) digests[resolution.resolved->source_id] = resolution.resolved->sha256;
  }
  return digests;
}

Result<void, AppErrorV1> create_run_from_recipe(const ProductionService& service, std::string_view run_id,
                                                std::string_view recipe_id, const std::string& editor_path,
                                                const TextMap& choices) {
  using namespace detail_recipe_lines;
  KIV_TRY(ProductionRecipe recipe, load_saved_recipe_for_line(service, recipe_id));
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  KIV_TRY(ProductionEditor editor, service.adapter().require_verified_production_editor(editor_path));
  // The versions are compared as whole strings, so even a different patch release is refused.
  if (editor.version != recipe.editor_version) {
    return Err(new_yox_production_error("recipe_editor_mismatch", "This Recipe was made with Unity " +
                                                                      recipe.editor_version +
                                                                      ". Select that exact Editor to reproduce it."));
  }
  KIV_TRY(RecipeMaterialPlan plan, plan_for_recipe(service, recipe, recipe_id, choices));
  KIV_TRY(TextMap sources, recipes->require_all_recipe_materials_resolved(plan.materials));
  KIV_TRY(std::vector<SourceChoice> source_choices, recipe_source_choices(recipe, sources));
  // This is the first step that writes. Whatever fails above returns while no line exists yet.
  KIV_TRY_VOID(create_production_run(service, run_id, source_choices, editor_path));

  // The Recipe fields are added to the record as the creation step stored it, so what that step
  // filled in is kept when the line is saved again.
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  line.recipe_id = std::string(recipe_id);
  // The digests must be taken before the next statement moves the resolutions out of the plan;
  // afterwards the map could come out empty.
  line.recipe_source_hashes = map_resolved_source_digests(plan.materials);
  line.recipe_materials = std::move(plan.materials);
  line.recipe_material_sources = std::move(sources);
  line.material_choices = choices;
  line.package_pins = recipe.packages;
  line.recipe_adjustments = recipe.adjustments;
  return save_production_run(service, line);
}

}  // namespace kiv::orchestrator
