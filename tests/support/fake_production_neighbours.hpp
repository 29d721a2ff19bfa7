// Fakes of the services the line engine calls in the production steps, the
// analyses and the Recipes. Each records what it was asked and answers what
// the test set; an operation a test did not prepare answers the production
// error "not_scripted" (or an empty value where it cannot fail).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/production_neighbours.hpp"

namespace kiv::test {

inline orchestrator::AppErrorV1 not_scripted(const char* operation) {
  orchestrator::AppErrorV1 error = orchestrator::new_app_error(
      "kiv.yox_production.not_scripted", orchestrator::ErrorCategory::Validation, "errors.yoxProduction.failed",
      "yox-production");
  error.recoverable = true;
  error.params.emplace();
  error.params->emplace("detail", orchestrator::ParamValue(std::string(operation)));
  return error;
}

class FakeProductionStepRunners final : public orchestrator::ProductionStepRunners {
 public:
  // What the save-and-close step does to the line (given the kept phase);
  // unset: "not_scripted".
  std::function<Result<void, orchestrator::AppErrorV1>(const std::string&, orchestrator::ProductionRun&)>
      save_and_close_step;

  // What the texture import job was given besides the line and the slots.
  struct TextureImportCall {
    std::vector<orchestrator::TexturePlanEntry> selected;
    orchestrator::TexturePlatform platform = orchestrator::TexturePlatform::Pc;
    std::vector<orchestrator::TexturePlanEntry> plan_entries;
    bool reaches_target = false;
    orchestrator::TextureRank target = orchestrator::TextureRank::Unknown;
  };
  using TextureImportJob =
      std::function<Result<void, orchestrator::AppErrorV1>(orchestrator::ProductionRun&, orchestrator::ProtectedStepIds&)>;
  using FingerprintCheck = std::function<Result<orchestrator::FingerprintComparison, orchestrator::AppErrorV1>(
      const orchestrator::ProductionRun&)>;

  // Unset: the comparison finds the recorded fingerprint unchanged.
  FingerprintCheck fingerprint_check;
  // Unset: the job refuses as not scripted.
  TextureImportJob texture_import;
  // Unset: the material change steps refuse as not scripted.
  TextureImportJob material_change;
  // Unset: the SDK fix steps refuse as not scripted.
  TextureImportJob sdk_fix;
  // Unset: the SDK hand-off gate refuses as not scripted.
  std::function<Result<void, orchestrator::AppErrorV1>(std::string_view)> handoff_gate;
  // Unset: the restore review refuses as not scripted.
  std::function<Result<json::Value, orchestrator::AppErrorV1>(std::string_view)> restore_review;
  // What the replayed SDK fixes and lighting limits of an assembly do to the
  // line; unset: "not_scripted".
  std::function<Result<void, orchestrator::AppErrorV1>(orchestrator::ProductionRun&, const std::vector<std::string>&)>
      sdk_fix_step;
  std::function<Result<void, orchestrator::AppErrorV1>(orchestrator::ProductionRun&,
                                                       const std::vector<orchestrator::MaterialLighting>&)>
      lighting_limits;

  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  std::optional<TextureImportCall> last_texture_import() const {
    std::lock_guard guard(mutex_);
    return last_texture_import_;
  }

  // Puts a bare revision at the front of the line's history, as the real
  // recorder does.
  orchestrator::CapturedRevision record_line_revision(orchestrator::ProductionRun& line, orchestrator::ProductionStepKind before,
                                   bool edited_in_unity) const override {
    note("record_line_revision");
    orchestrator::ProductionRevision revision;
    revision.id = "rev-" + std::to_string(line.revisions.size() + 1);
    revision.before = before;
    revision.edited_in_unity = edited_in_unity;
    line.revisions.insert(line.revisions.begin(), revision);
    return {revision.id, {}};
  }
  Result<orchestrator::FingerprintComparison, orchestrator::AppErrorV1> compare_work_project_fingerprint(
      const orchestrator::ProductionService&, const orchestrator::ProductionRun& line) const override {
    note("compare_work_project_fingerprint");
    if (fingerprint_check) return fingerprint_check(line);
    return orchestrator::FingerprintComparison{true, line.project_fingerprint};
  }
  orchestrator::ProductionProgressTable::Release publish_unity_progress(const orchestrator::ProductionService& service,
                                                                        const orchestrator::ProductionRun& line,
                                                                        orchestrator::TaskContext&) const override {
    note("publish_unity_progress");
    return orchestrator::ProductionProgressTable::Release(service.progress(), line.run_id);
  }
  void store_line_stills(const orchestrator::ProductionService&, const orchestrator::ProductionRun&) const override {
    note("store_line_stills");
  }
  Result<void, orchestrator::AppErrorV1> run_material_change_steps(const orchestrator::ProductionService&,
                                                                   orchestrator::ProductionRun& line,
                                                                   orchestrator::TaskContext&,
                                                                   const std::vector<orchestrator::SourceChoice>&,
                                                                   const orchestrator::MaterialChangeBaseline&,
                                                                   orchestrator::ProtectedStepIds& ids) const override {
    if (!material_change) return refuse("run_material_change_steps");
    note("run_material_change_steps");
    return material_change(line, ids);
  }
  Result<void, orchestrator::AppErrorV1> run_sdk_fix_steps(const orchestrator::ProductionService&,
                                                           orchestrator::ProductionRun& line, orchestrator::TaskContext&,
                                                           const std::vector<std::string>& items, const std::string&,
                                                           orchestrator::ProtectedStepIds& ids) const override {
    if (!sdk_fix) return refuse("run_sdk_fix_steps");
    note("run_sdk_fix_steps");
    {
      std::lock_guard guard(mutex_);
      last_sdk_fix_items_ = items;
    }
    return sdk_fix(line, ids);
  }
  std::vector<std::string> sdk_fix_items() const {
    std::lock_guard guard(mutex_);
    return last_sdk_fix_items_;
  }
  Result<void, orchestrator::AppErrorV1> run_sdk_fix_step(const orchestrator::ProductionService&,
                                                          orchestrator::ProductionRun& line,
                                                          const std::vector<std::string>& fixes,
                                                          orchestrator::TaskContext&) const override {
    if (!sdk_fix_step) return refuse("run_sdk_fix_step");
    note("run_sdk_fix_step");
    return sdk_fix_step(line, fixes);
  }
  Result<void, orchestrator::AppErrorV1> apply_recorded_lighting_limits(
      const orchestrator::ProductionService&, orchestrator::ProductionRun& line,
      const std::vector<orchestrator::MaterialLighting>& entries, orchestrator::TaskContext&) const override {
    if (!lighting_limits) return refuse("apply_recorded_lighting_limits");
    note("apply_recorded_lighting_limits");
    return lighting_limits(line, entries);
  }
  Result<void, orchestrator::AppErrorV1> run_save_and_close_step(const std::string& kept_phase,
                                                                 const orchestrator::ProductionService&,
                                                                 orchestrator::ProductionRun& line,
                                                                 orchestrator::TaskContext&) const override {
    if (!save_and_close_step) return refuse("run_save_and_close_step");
    note("run_save_and_close_step");
    return save_and_close_step(kept_phase, line);
  }
  Result<void, orchestrator::AppErrorV1> run_texture_import_step(
      const orchestrator::ProductionService&, orchestrator::ProductionRun& line, orchestrator::TaskContext&,
      orchestrator::ProtectedStepIds& ids, const std::vector<orchestrator::TexturePlanEntry>& selected,
      orchestrator::TexturePlatform platform, const std::vector<orchestrator::TexturePlanEntry>& plan_entries,
      bool reaches_target, orchestrator::TextureRank target) const override {
    {
      std::lock_guard guard(mutex_);
      last_texture_import_ = TextureImportCall{selected, platform, plan_entries, reaches_target, target};
    }
    if (!texture_import) return refuse("run_texture_import_step");
    note("run_texture_import_step");
    return texture_import(line, ids);
  }
  Result<void, orchestrator::AppErrorV1> check_sdk_handoff_ready(const orchestrator::ProductionService&,
                                                                 std::string_view run_id) const override {
    if (!handoff_gate) return refuse("check_sdk_handoff_ready");
    note("check_sdk_handoff_ready");
    return handoff_gate(run_id);
  }
  Result<json::Value, orchestrator::AppErrorV1> build_restore_review(const orchestrator::ProductionService&,
                                                                     std::string_view run_id) const override {
    note("build_restore_review");
    if (restore_review) return restore_review(run_id);
    return ::kiv::Err(not_scripted("build_restore_review"));
  }

 private:
  void note(const char* operation) const {
    std::lock_guard guard(mutex_);
    calls_.emplace_back(operation);
  }
  Result<void, orchestrator::AppErrorV1> refuse(const char* operation) const {
    note(operation);
    return ::kiv::Err(not_scripted(operation));
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::optional<TextureImportCall> last_texture_import_;
  mutable std::vector<std::string> last_sdk_fix_items_;
};

class FakeProductionAnalyses final : public orchestrator::ProductionAnalyses {
 public:
  std::vector<orchestrator::MaterialLighting> lighting;
  std::vector<orchestrator::AppliedFit> saved_fits;
  json::Value parameter_budget = json::Value::object();
  json::Value prediction = json::Value::object();

  std::vector<orchestrator::AppliedFit> collect_saved_fits_to_apply(
      const orchestrator::ProductionService&, const orchestrator::ProductionRun&, const orchestrator::AssemblySelection&,
      const std::vector<orchestrator::RecipeFit>&) const override {
    return saved_fits;
  }
  json::Value describe_parameter_budget(const orchestrator::ProductionRun&,
                                        const orchestrator::AssemblySelection&) const override {
    return parameter_budget;
  }
  json::Value predict_footprint(const orchestrator::ProductionRun&,
                                const orchestrator::AssemblySelection&) const override {
    return prediction;
  }
  std::vector<orchestrator::MaterialLighting> read_current_material_lighting(
      const orchestrator::ProductionRun&) const override {
    return lighting;
  }
};

class FakeRecipeServices final : public orchestrator::RecipeServices {
 public:
  template <class T>
  using AppR = Result<T, orchestrator::AppErrorV1>;
  // Unset hooks refuse (the load as an invalid Recipe id, the others as not
  // scripted).
  std::function<Result<orchestrator::RecipeWithOrigin, orchestrator::RecipeStoreError>(std::string_view)> load;
  std::function<AppR<std::vector<orchestrator::RecipeMaterialResolution>>(
      const std::vector<orchestrator::RecipeMaterialCandidate>&)>
      resolve_materials;
  std::function<AppR<orchestrator::TextMap>(const std::vector<orchestrator::RecipeMaterialResolution>&)>
      require_resolved;
  std::function<AppR<orchestrator::ResolvedRecipeAssets>(const orchestrator::ProductionRun&)> resolve_assets;
  bool opaque_patch = false;

  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

  Result<orchestrator::RecipeWithOrigin, orchestrator::RecipeStoreError> load_recipe_with_origin(
      const orchestrator::ProductionService&, std::string_view recipe_id) const override {
    note("load_recipe_with_origin");
    if (load) return load(recipe_id);
    return ::kiv::Err(orchestrator::RecipeStoreError{orchestrator::RecipeStoreError::InvalidRecipeId{}});
  }
  AppR<std::vector<orchestrator::RecipeMaterialResolution>> resolve_recipe_material_choices(
      const orchestrator::ProductionRecipe&, const std::vector<orchestrator::RecipeMaterialCandidate>& candidates,
      const orchestrator::HeldProducts&, const orchestrator::TextMap&) const override {
    note("resolve_recipe_material_choices");
    if (resolve_materials) return resolve_materials(candidates);
    return ::kiv::Err(not_scripted("resolve_recipe_material_choices"));
  }
  AppR<orchestrator::TextMap> require_all_recipe_materials_resolved(
      const std::vector<orchestrator::RecipeMaterialResolution>& resolutions) const override {
    note("require_all_recipe_materials_resolved");
    if (require_resolved) return require_resolved(resolutions);
    return ::kiv::Err(not_scripted("require_all_recipe_materials_resolved"));
  }
  AppR<orchestrator::ResolvedRecipeAssets> resolve_recipe_asset_references(
      const orchestrator::ProductionRecipe&, const orchestrator::ProductionRun& line,
      const std::vector<orchestrator::RecipeMaterialResolution>&) const override {
    note("resolve_recipe_asset_references");
    if (resolve_assets) return resolve_assets(line);
    return ::kiv::Err(not_scripted("resolve_recipe_asset_references"));
  }
  bool requires_face_tracking_manual_replay(const orchestrator::ProductionRun&) const override { return opaque_patch; }

 private:
  void note(const char* operation) const {
    std::lock_guard guard(mutex_);
    calls_.emplace_back(operation);
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace kiv::test
