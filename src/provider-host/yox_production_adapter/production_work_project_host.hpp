// The production adapter behind the engine's `WorkProjectHost`: every slot
// runs the adapter's own routine (the editor exchanges with the hooks of the
// calling task).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/yox_production/work_project_host.hpp"
#include "provider-host/unity_license/license_environment.hpp"
#include "provider-host/yox_production_adapter/bridge_command.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kDefaultUnityEditorsRoot = "C:/Program Files/Unity/Hub/Editor";
inline constexpr std::string_view kWorkSceneAsset = "Assets/KIV/Production.unity";
inline constexpr std::string_view kSnapshotIdPrefix = "n3-";

// The inspection record of a checked bridge receipt.
orchestrator::WorkProjectInspection inspection_of_receipt(ProductionBridgeReceipt receipt);

// Every prepared source's package still has the digest it was imported with.
Result<void, orchestrator::AppErrorV1> check_prepared_sources_unchanged(
    YoxProductionAdapter& adapter, const std::vector<orchestrator::PreparedSource>& sources);

class ProductionWorkProjectHost final : public orchestrator::WorkProjectHost {
 public:
  explicit ProductionWorkProjectHost(std::shared_ptr<YoxProductionAdapter> adapter);

  YoxProductionAdapter& adapter() { return *adapter_; }

  template <class T>
  using R = orchestrator::HostResult<T>;
  using Run = orchestrator::ProductionRun;
  using Step = orchestrator::ProductionStepContext;
  using Fits = std::vector<orchestrator::GarmentFitRequest>;

  R<std::vector<orchestrator::ProductionSource>> list_local_package_inputs() override;
  R<orchestrator::TextMap> supply_recipe_materials(const std::vector<orchestrator::RecipeMaterial>& materials) override;
  R<std::vector<orchestrator::RecipeMaterialResolution>> plan_recipe_materials(
      const orchestrator::ProductionRecipe& recipe, const orchestrator::TextMap& choices) override;
  R<std::optional<std::string>> read_catalog_product_availability(const std::string& product_number) override;
  R<std::map<std::string, std::vector<std::string>>> find_recipe_material_products(
      const std::vector<orchestrator::RecipeMaterial>& materials,
      const std::map<std::string, std::vector<std::string>>& source_ids) override;
  R<std::vector<orchestrator::ProductionEditor>> list_production_editors() override;
  R<orchestrator::ProductionEditor> require_verified_production_editor(const std::string& editor_path) override;
  R<void> prepare_work_project(const Run& line, orchestrator::TaskContext& task) override;
  R<std::vector<orchestrator::PreparedSource>> import_selected_materials(const Run& line,
                                                                         orchestrator::TaskContext& task) override;
  R<std::vector<orchestrator::PreparedSource>> import_material_changes(
      const Run& line, const std::vector<orchestrator::SourceChoice>& choices, orchestrator::TaskContext& task) override;
  R<void> clear_reserved_asset_folder(const Run& line) override;
  R<orchestrator::WorkProjectInspection> inspect_work_project(const Run& line, Step& step) override;
  R<orchestrator::WorkProjectInspection> assemble_avatar(const Run& line, const orchestrator::AssemblySelection& selection,
                                                         const Fits& fits, Step& step) override;
  R<orchestrator::WorkProjectInspection> assemble_avatar_onto_base(const Run& line,
                                                                   const orchestrator::AssemblySelection& selection,
                                                                   const orchestrator::RecipeApplyTarget& base,
                                                                   const Fits& fits, Step& step) override;
  R<std::string> fingerprint_work_project(const std::string& project_root,
                                          orchestrator::FingerprintOptions options) override;
  R<std::string> fingerprint_work_project_v1(const std::string& project_root) override;
  R<orchestrator::WorkProjectInspection> apply_sdk_fixes(const Run& line, const std::vector<std::string>& fixes,
                                                         Step& step) override;
  R<orchestrator::WorkProjectInspection> remove_outfit(const Run& line, const orchestrator::OutfitRemoval& removal,
                                                       Step& step) override;
  R<std::string> protect_work_project(const Run& line) override;
  R<orchestrator::WorkProjectInspection> apply_texture_import_settings(
      const Run& line, const std::vector<orchestrator::TextureImportChange>& changes, Step& step) override;
  R<orchestrator::WorkProjectInspection> apply_face_tracking_patch(const Run& line,
                                                                   const orchestrator::FaceTrackingPatch& patch,
                                                                   Step& step) override;
  R<orchestrator::WorkProjectInspection> apply_avatar_optimizer_setting(const Run& line, bool enabled,
                                                                        Step& step) override;
  R<void> restore_work_project_snapshot(const Run& line, const std::string& snapshot_id) override;
  R<std::optional<std::string>> hash_local_input_package(const std::string& source_id) override;
  std::vector<std::string> prune_work_project_snapshots_except(const Run& line,
                                                               const std::vector<std::string>& keep) override;
  R<json::Value> open_work_project_for_sdk(const Run& line, orchestrator::TaskContext& task) override;
  R<orchestrator::WorkProjectInspection> bake_turntable(const Run& line, Step& step) override;
  R<orchestrator::UploadOutcome> run_upload_exchange(const Run& line, const orchestrator::UploadInput& input,
                                                     orchestrator::TaskContext& task,
                                                     const orchestrator::SdkTaskProgressCallback& progress) override;
  R<orchestrator::LocalTestOutcome> run_local_test_exchange(const Run& line, const std::string& test_id,
                                                            orchestrator::TaskContext& task,
                                                            const orchestrator::SdkTaskProgressCallback& progress) override;
  R<std::string> snapshot_work_project(const Run& line) override;
  R<orchestrator::EditorCloseResult> run_editor_close_exchange(const Run& line, orchestrator::TaskContext& task) override;
  bool is_project_held_by_unity(const std::string& project_root) override;

 private:
  R<void> refuse_while_held(const std::string& project_root);
  R<orchestrator::WorkProjectInspection> run_work_command(const Run& line, orchestrator::BridgeOperation operation,
                                                          const std::optional<orchestrator::AssemblySelection>& selection,
                                                          const ProductionBridgeOptions& options, Step& step);
  R<std::map<std::string, orchestrator::ProductionSource>> inputs_by_source_id();

  std::shared_ptr<YoxProductionAdapter> adapter_;
};

// The verified production editors, for the licence environment's list of
// the editors the host knows.
KnownEditorsSource production_editors_source(std::shared_ptr<orchestrator::WorkProjectHost> host);

}  // namespace kiv::provider_host
