// The services of the production steps (revisions, stills, the step runners
// of the later jobs), of the production analyses (saved fits, budgets,
// lighting) and of the Recipes, as the line engine calls them. Each of those
// parts of the system implements its interface; the production service
// holds one of each, and tests give fakes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"
#include "orchestrator/yox_production/lines/line_lookups.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/revisions/line_revisions.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"
#include "orchestrator/yox_recipe/recipe_store_error.hpp"
#include "orchestrator/yox_recipe_materials/material_resolution.hpp"

namespace kiv::orchestrator {

class ProductionService;

// Whether the work project still matches the line's recorded fingerprint,
// and the fingerprint it has now.
struct FingerprintComparison {
  bool equal = false;
  std::string current;
};

// The line's choices, sources and optimizer before a material change, for
// the undo of a failed change.
struct MaterialChangeBaseline {
  std::vector<SourceChoice> choices;
  std::vector<PreparedSource> sources;
  std::optional<OptimizerState> optimizer;
};

// The ids a multi-step runner hands back as soon as each exists, so the
// caller can undo them when a later step fails.
struct ProtectedStepIds {
  std::optional<std::string> snapshot_id;
  std::optional<std::string> revision_id;
  // What recording that revision trimmed off the history, to put back when
  // the revision is dropped (`drop_captured_revision`).
  std::vector<ProductionRevision> trimmed_revisions;

  // Keeps a recorded revision's id and trimmed entries.
  void hold(CapturedRevision captured) {
    revision_id = std::move(captured.id);
    trimmed_revisions = std::move(captured.trimmed);
  }
};

// Drops the revision the slots hold (when they hold one) and puts back what
// its recording trimmed.
inline void drop_captured_revision(ProductionRun& line, const ProtectedStepIds& ids) {
  if (ids.revision_id) drop_captured_revision(line, CapturedRevision{*ids.revision_id, ids.trimmed_revisions});
}

// The production steps, revisions and release.
class ProductionStepRunners {
 public:
  virtual ~ProductionStepRunners() = default;

  // Puts a new revision of the line's restorable state at the front of its
  // history (keeping the newest 50) and returns its id with what the bound
  // trimmed; in memory only.
  virtual CapturedRevision record_line_revision(ProductionRun& line, ProductionStepKind before,
                                           bool edited_in_unity) const = 0;
  virtual Result<FingerprintComparison, AppErrorV1> compare_work_project_fingerprint(
      const ProductionService& service, const ProductionRun& line) const = 0;
  // Makes the line's Unity progress visible; the handle removes it again.
  virtual ProductionProgressTable::Release publish_unity_progress(const ProductionService& service,
                                                                  const ProductionRun& line,
                                                                  TaskContext& task) const = 0;
  // Copies the line's preview images into its stills folder; failures are
  // ignored.
  virtual void store_line_stills(const ProductionService& service, const ProductionRun& line) const = 0;

  virtual Result<void, AppErrorV1> run_material_change_steps(const ProductionService& service, ProductionRun& line,
                                                             TaskContext& task,
                                                             const std::vector<SourceChoice>& new_choices,
                                                             const MaterialChangeBaseline& previous,
                                                             ProtectedStepIds& ids) const = 0;
  virtual Result<void, AppErrorV1> run_sdk_fix_steps(const ProductionService& service, ProductionRun& line,
                                                     TaskContext& task, const std::vector<std::string>& items,
                                                     const std::string& kept_phase, ProtectedStepIds& ids) const = 0;
  virtual Result<void, AppErrorV1> run_sdk_fix_step(const ProductionService& service, ProductionRun& line,
                                                    const std::vector<std::string>& fixes,
                                                    TaskContext& task) const = 0;
  virtual Result<void, AppErrorV1> apply_recorded_lighting_limits(const ProductionService& service,
                                                                  ProductionRun& line,
                                                                  const std::vector<MaterialLighting>& entries,
                                                                  TaskContext& task) const = 0;
  virtual Result<void, AppErrorV1> run_save_and_close_step(const std::string& kept_phase,
                                                           const ProductionService& service, ProductionRun& line,
                                                           TaskContext& task) const = 0;
  // The texture import job on a line in the phase "assembling": protects the
  // work project, applies the `selected` import settings and verifies them
  // in Unity (the whole plan's `plan_entries`, `reaches_target` and `target`
  // judge whether a complete plan reached its rank); sets the phase
  // "succeeded" on success.
  virtual Result<void, AppErrorV1> run_texture_import_step(const ProductionService& service, ProductionRun& line,
                                                           TaskContext& task, ProtectedStepIds& ids,
                                                           const std::vector<TexturePlanEntry>& selected,
                                                           TexturePlatform platform,
                                                           const std::vector<TexturePlanEntry>& plan_entries,
                                                           bool reaches_target, TextureRank target) const = 0;

  virtual Result<void, AppErrorV1> check_sdk_handoff_ready(const ProductionService& service,
                                                           std::string_view run_id) const = 0;
  virtual Result<json::Value, AppErrorV1> build_restore_review(const ProductionService& service,
                                                               std::string_view run_id) const = 0;
};

// The production analyses.
class ProductionAnalyses {
 public:
  virtual ~ProductionAnalyses() = default;

  virtual std::vector<AppliedFit> collect_saved_fits_to_apply(const ProductionService& service,
                                                              const ProductionRun& line,
                                                              const AssemblySelection& selection,
                                                              const std::vector<RecipeFit>& recipe_fits) const = 0;
  virtual json::Value describe_parameter_budget(const ProductionRun& line,
                                                const AssemblySelection& selection) const = 0;
  virtual json::Value predict_footprint(const ProductionRun& line, const AssemblySelection& selection) const = 0;
  // The light limits of the lilToon materials the line uses, in path order;
  // empty when the material files cannot be read.
  virtual std::vector<MaterialLighting> read_current_material_lighting(const ProductionRun& line) const = 0;
};

// A saved Recipe with its origin record, when it has one.
struct RecipeWithOrigin {
  ProductionRecipe recipe;
  std::optional<json::Value> origin;
};

// One package that may supply a Recipe material.
struct RecipeMaterialCandidate {
  std::string source_id;
  std::string package_file_name;
  std::string sha256;
  std::vector<std::string> product_ids;

  bool operator==(const RecipeMaterialCandidate&) const = default;
};

// One downloadable of a held product: its id and anchor text.
struct HeldDownloadable {
  std::string id;
  std::string name;
};
// "booth:<number>" -> the product's downloadables.
using HeldProducts = std::map<std::string, std::vector<HeldDownloadable>, std::less<>>;

// What a Recipe's prefab and material references resolve to on a line: the
// selection only when every prefab was found, the adjustments only when the
// Recipe has them.
using ResolvedRecipeAssets = RecipeAssetResolution;

// The Recipes.
class RecipeServices {
 public:
  virtual ~RecipeServices() = default;

  virtual Result<RecipeWithOrigin, RecipeStoreError> load_recipe_with_origin(const ProductionService& service,
                                                                             std::string_view recipe_id) const = 0;
  virtual Result<std::vector<RecipeMaterialResolution>, AppErrorV1> resolve_recipe_material_choices(
      const ProductionRecipe& recipe, const std::vector<RecipeMaterialCandidate>& candidates,
      const HeldProducts& held, const TextMap& choices) const = 0;
  // Material id -> resolved source id, or recipe_materials_unresolved.
  virtual Result<TextMap, AppErrorV1> require_all_recipe_materials_resolved(
      const std::vector<RecipeMaterialResolution>& resolutions) const = 0;
  virtual Result<ResolvedRecipeAssets, AppErrorV1> resolve_recipe_asset_references(
      const ProductionRecipe& recipe, const ProductionRun& line,
      const std::vector<RecipeMaterialResolution>& resolutions) const = 0;
  virtual bool requires_face_tracking_manual_replay(const ProductionRun& line) const = 0;
};

}  // namespace kiv::orchestrator
