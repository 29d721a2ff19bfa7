/*
 * Builds the JSON plan shown before an assembly. The review reads the line, refuses one that needs
 * a manual face-tracking replay, normalizes the selection and then takes one of two paths: a
 * reduced plan when a Recipe prefab is missing, or the full plan after the selection has been
 * validated. Both paths compute the plan digest from the same normalized selection that they
 * return, so the caller can send back exactly what was hashed. The line is only read, and failures
 * come back as error results.
 */
#include "orchestrator/yox_production/plan_review/plan_review.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/fits/plan_fit_helpers.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"

namespace kiv::orchestrator {

namespace detail_plan_review {

// Keeps the order of the records and gives [] for an empty list, so the member is present either
// way.
template <class T>
json::Value plan_review_array(const std::vector<T>& records) {
  json::Value array = json::Value::array();
  for (const T& record : records) array.push_back(json::to_value(record));
  return array;
}

json::Value plan_review_map(const TextMap& map) {
  json::Value object = json::Value::object();
  for (const auto& [key, value] : map) object.emplace(key, value);
  return object;
}

// The avatar test comes first, so a source that holds the chosen avatar prefab and also supplies
// an outfit is reported as "avatar". A source matching neither test is "import_only".
std::string_view source_role_in_plan(const ProductionRun& line, const AssemblySelection& selection,
                                     const PreparedSource& source) {
  const bool avatar = std::any_of(line.prefabs.begin(), line.prefabs.end(), [&](const PrefabCandidate& prefab) {
    // Both the source id and the path must match. If sources A and B each have a prefab at the
    // selected path, both get the role "avatar", because the selection is compared by path alone.
    return prefab.source_id == source.source_id && prefab.path == selection.avatar_prefab;
  });
  if (avatar) return "avatar";
  const bool outfit = std::any_of(selection.outfits.begin(), selection.outfits.end(),
                                  [&](const OutfitSelection& o) { return o.source_id == source.source_id; });
  return outfit ? "outfit" : "import_only";
}

// Gives one entry per source in the line's order, even when several outfits come from the same
// source.
json::Value plan_inputs(const ProductionRun& line, const AssemblySelection& selection) {
  json::Value inputs = json::Value::array();
  for (const PreparedSource& source : line.sources) {
    json::Value input = json::Value::object();
    input.emplace("sourceId", source.source_id);
    input.emplace("name", source.item_name);
    input.emplace("role", std::string(source_role_in_plan(line, selection, source)));
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// The Recipe's fits are left out here; `full_plan` passes them to the fit collection, and the
// result appears under the plan's own "fits".
json::Value plan_adjustments(const std::optional<RecipeAdjustments>& adjustments) {
  if (!adjustments) return nullptr;
  json::Value object = json::Value::object();
  object.emplace("lighting", plan_review_array(adjustments->lighting));
  json::Value fixes = json::Value::array();
  for (const std::string& fix : adjustments->sdk_fixes) fixes.push_back(fix);
  object.emplace("sdkFixes", std::move(fixes));
  // Written only when set, so a reader has to take a missing "optimizer" as off; false is never
  // written.
  if (adjustments->optimizer) object.emplace("optimizer", true);
  return object;
}

// Needs neither the service nor the analyses, so it has no error to return. "rebuild",
// "adjustments", "fits", "parameterBudget" and "prediction" are absent from this form, and readers
// must not expect them when "canAssemble" is false.
json::Value blocked_plan(const ProductionRun& line, const AssemblySelection& selection) {
  json::Value plan = json::Value::object();
  plan.emplace("schemaVersion", "0.1");
  plan.emplace("runId", line.run_id);
  // The digest is taken over an empty fit list, since no fits are collected on this path. For a
  // line with saved fits it therefore differs from a digest that includes them.
  plan.emplace("planDigest", compute_plan_digest(line, selection, {}));
  plan.emplace("selection", json::to_value(selection));
  plan.emplace("inputs", json::Value::array());
  plan.emplace("materials", plan_review_array(line.recipe_materials));
  plan.emplace("materialChoices", plan_review_map(line.material_choices));
  plan.emplace("recipeDifferences", plan_review_array(line.recipe_differences));
  plan.emplace("canAssemble", false);
  plan.emplace("preserveOriginals", true);
  plan.emplace("officialSdkChecks", "not_run");
  plan.emplace("editor", json::to_value(line.editor));
  plan.emplace("projectRoot", line.project_root);
  return plan;
}

Result<json::Value, AppErrorV1> full_plan(const ProductionService& service, const ProductionRun& line,
                                          const AssemblySelection& selection) {
  // Runs before the selection is used for fits, budget or footprint, so those calls work on a
  // selection that agrees with the line.
  KIV_TRY_VOID(validate_selection_against_observed(line, selection));
  KIV_TRY(const ProductionAnalyses* analyses, require_production_analyses(service));
  // Without adjustments the Recipe contributes an empty list, and the collection below still runs
  // for the saved fits.
  const std::vector<RecipeFit> recipe_fits =
      line.recipe_adjustments ? line.recipe_adjustments->fits : std::vector<RecipeFit>{};
  const std::vector<AppliedFit> fits = analyses->collect_saved_fits_to_apply(service, line, selection, recipe_fits);

  json::Value plan = json::Value::object();
  plan.emplace("schemaVersion", "0.1");
  plan.emplace("runId", line.run_id);
  // Uses the same `fits` list that is written under "fits" below. Collecting it a second time for
  // either use could let the shown fits and the hashed ones drift apart.
  plan.emplace("planDigest", compute_plan_digest(line, selection, fits));
  plan.emplace("inputs", plan_inputs(line, selection));
  plan.emplace("selection", json::to_value(selection));
  plan.emplace("editor", json::to_value(line.editor));
  plan.emplace("projectRoot", line.project_root);
  plan.emplace("canAssemble", true);
  plan.emplace("rebuild", observed_avatar_prefab_differs(line, selection));
  plan.emplace("preserveOriginals", true);
  plan.emplace("officialSdkChecks", "not_run");
  plan.emplace("adjustments", plan_adjustments(line.recipe_adjustments));
  json::Value refs = json::Value::array();
  for (json::Value& ref : fit_refs_to_json_values(fits)) refs.push_back(std::move(ref));
  plan.emplace("fits", std::move(refs));
  plan.emplace("parameterBudget", analyses->describe_parameter_budget(line, selection));
  plan.emplace("prediction", analyses->predict_footprint(line, selection));
  plan.emplace("materials", plan_review_array(line.recipe_materials));
  plan.emplace("materialChoices", plan_review_map(line.material_choices));
  plan.emplace("recipeDifferences", plan_review_array(line.recipe_differences));
  return plan;
}

}  // namespace detail_plan_review

// Works on its own copy, so the caller's selection is unchanged. A label of two spaces becomes
// empty, while " Hat " keeps its spaces. Selections that differ only in blank labels become equal
// and so get the same digest.
AssemblySelection normalize_reviewed_selection(AssemblySelection selection) {
  for (OutfitSelection& outfit : selection.outfits) {
    if (common::is_blank(outfit.toggle_name)) outfit.toggle_name.clear();
  }
  return selection;
}

Result<json::Value, AppErrorV1> review_assembly_plan(const ProductionService& service, std::string_view run_id,
                                                     const AssemblySelection& selection) {
  using namespace detail_plan_review;
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  // Tested before the missing prefab, so a line with both conditions gets this error and no
  // blocked plan.
  if (recipes->requires_face_tracking_manual_replay(line)) return Err(face_tracking_manual_replay_error());
  const AssemblySelection normalized = normalize_reviewed_selection(selection);
  const bool prefab_missing =
      std::any_of(line.recipe_differences.begin(), line.recipe_differences.end(),
                  [](const RecipeDifference& d) { return d.kind == RecipeDifferenceKind::PrefabMissing; });
  // Returns before `full_plan`, whose validation could otherwise turn the answer into an error and
  // hide the Recipe differences that explain the block.
  if (prefab_missing) return blocked_plan(line, normalized);
  return full_plan(service, line, normalized);
}

}  // namespace kiv::orchestrator
