// The work-project host: the one object through which the production line
// engine, the production steps and the Recipe code touch a line's managed
// Unity work project or ask the library about a Recipe's materials.
//
// The engine holds it as a shared handle and never sees its implementation
// (the provider host's production adapter). Its 32 operations keep a fixed
// order; the number before each one is its slot. Every operation that can
// fail returns its result or an `AppErrorV1` as a value (mostly the
// production error, "kiv.yox_production.<word>" with a "detail"). The
// operations may be called from several worker threads at once; calls on
// one work project are serialised by the callers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/records/unity_progress.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/jobs/editor_close_result.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/production_source.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"

namespace kiv::orchestrator {

// What a Unity run inside a recorded step reports to and asks of the step:
// its live progress and whether the task must stop. The engine's step
// recorder implements it; bridge runs call it between polls.
class ProductionStepContext {
 public:
  virtual ~ProductionStepContext() = default;
  virtual std::string step_key() const = 0;
  virtual void report_unity_progress(const UnityProgress& progress) = 0;
  virtual bool is_work_project_task_cancelled() = 0;
  // The task runtime's cancelled error for this step.
  virtual AppErrorV1 task_cancelled_error() = 0;
};

// The result of a bridge work command: the prefab candidates Unity found,
// the project fingerprint Unity reported, the version of the Editor that ran
// and the result document (with "facts" and "packageVersions" for an
// inspection).
struct WorkProjectInspection {
  std::vector<PrefabCandidate> prefabs;
  std::string project_fingerprint;
  std::string editor_version;
  json::Value result;
};

// One garment fit to apply during assembly: the outfit's source and the
// object transforms to set.
struct GarmentFitRequest {
  std::string source_id;
  std::vector<FitObject> objects;

  bool operator==(const GarmentFitRequest&) const = default;
};

struct FingerprintOptions {
  // Skips the project-open guard; only for the save-and-close step, which
  // fingerprints the project while its own Editor still holds it.
  bool skip_project_open_guard = false;
};

struct UploadInput {
  std::string upload_id;
  std::string avatar_name;
  std::optional<std::string> thumbnail;  // relative to the project root
};

// A progress line of an upload or local test, for the caller's callback.
struct SdkTaskProgress {
  std::optional<double> fraction;  // 0 to 1; never given for a local test
  std::string stage;
  std::string status;
};
using SdkTaskProgressCallback = std::function<void(const SdkTaskProgress&)>;

struct UploadOutcome {
  std::string outcome;  // "succeeded", "failed" or "cancelled"
  std::optional<std::string> blueprint_id;
  std::optional<bool> first_upload;  // none when the editor did not say
  std::optional<std::string> reason;
  std::string detail;
  std::vector<std::string> errors;
  std::optional<std::string> sdk_sign_in;
  std::optional<json::Value> sdk_review;
  std::optional<bool> can_publish_avatars;
};

struct LocalTestOutcome {
  std::string outcome;  // "succeeded", "failed" or "cancelled"
  std::optional<std::string> reason;
  std::string detail;
  std::vector<std::string> errors;
  std::optional<std::string> sdk_sign_in;
  std::optional<json::Value> sdk_review;
  std::optional<bool> can_publish_avatars;
};

template <class T>
using HostResult = Result<T, AppErrorV1>;

class WorkProjectHost {
 public:
  virtual ~WorkProjectHost() = default;

  // 0: every Unity package in the library, stored or inside a ZIP archive.
  virtual HostResult<std::vector<ProductionSource>> list_local_package_inputs() = 0;
  // 1: material id to the source id that supplies it.
  virtual HostResult<TextMap> supply_recipe_materials(const std::vector<RecipeMaterial>& materials) = 0;
  // 2
  virtual HostResult<std::vector<RecipeMaterialResolution>> plan_recipe_materials(const ProductionRecipe& recipe,
                                                                                  const TextMap& choices) = 0;
  // 3
  virtual HostResult<std::optional<std::string>> read_catalog_product_availability(
      const std::string& product_number) = 0;
  // 4: material id to product numbers.
  virtual HostResult<std::map<std::string, std::vector<std::string>>> find_recipe_material_products(
      const std::vector<RecipeMaterial>& materials,
      const std::map<std::string, std::vector<std::string>>& source_ids) = 0;
  // 5: the verified production editors; never fails, may be empty.
  virtual HostResult<std::vector<ProductionEditor>> list_production_editors() = 0;
  // 6
  virtual HostResult<ProductionEditor> require_verified_production_editor(const std::string& editor_path) = 0;
  // 7
  virtual HostResult<void> prepare_work_project(const ProductionRun& line, TaskContext& task) = 0;
  // 8: imports the line's chosen sources.
  virtual HostResult<std::vector<PreparedSource>> import_selected_materials(const ProductionRun& line,
                                                                            TaskContext& task) = 0;
  // 9: imports `choices` in place of the line's prepared `sources`.
  virtual HostResult<std::vector<PreparedSource>> import_material_changes(const ProductionRun& line,
                                                                          const std::vector<SourceChoice>& choices,
                                                                          TaskContext& task) = 0;
  // 10: empties "Assets/KIV" for a fresh work scene.
  virtual HostResult<void> clear_reserved_asset_folder(const ProductionRun& line) = 0;
  // 11
  virtual HostResult<WorkProjectInspection> inspect_work_project(const ProductionRun& line,
                                                                 ProductionStepContext& step) = 0;
  // 12
  virtual HostResult<WorkProjectInspection> assemble_avatar(const ProductionRun& line,
                                                            const AssemblySelection& selection,
                                                            const std::vector<GarmentFitRequest>& fits,
                                                            ProductionStepContext& step) = 0;
  // 13
  virtual HostResult<WorkProjectInspection> assemble_avatar_onto_base(const ProductionRun& line,
                                                                      const AssemblySelection& selection,
                                                                      const RecipeApplyTarget& base,
                                                                      const std::vector<GarmentFitRequest>& fits,
                                                                      ProductionStepContext& step) = 0;
  // 14: the tree fingerprint "kiv-project-tree-v2" of the project.
  virtual HostResult<std::string> fingerprint_work_project(const std::string& project_root,
                                                           FingerprintOptions options) = 0;
  // 15: the older fingerprint form "sha256:<hex>".
  virtual HostResult<std::string> fingerprint_work_project_v1(const std::string& project_root) = 0;
  // 16
  virtual HostResult<WorkProjectInspection> apply_sdk_fixes(const ProductionRun& line,
                                                            const std::vector<std::string>& fixes,
                                                            ProductionStepContext& step) = 0;
  // 17
  virtual HostResult<WorkProjectInspection> remove_outfit(const ProductionRun& line, const OutfitRemoval& removal,
                                                          ProductionStepContext& step) = 0;
  // 18: a protecting snapshot; returns its id.
  virtual HostResult<std::string> protect_work_project(const ProductionRun& line) = 0;
  // 19
  virtual HostResult<WorkProjectInspection> apply_texture_import_settings(
      const ProductionRun& line, const std::vector<TextureImportChange>& changes, ProductionStepContext& step) = 0;
  // 20
  virtual HostResult<WorkProjectInspection> apply_face_tracking_patch(const ProductionRun& line,
                                                                      const FaceTrackingPatch& patch,
                                                                      ProductionStepContext& step) = 0;
  // 21
  virtual HostResult<WorkProjectInspection> apply_avatar_optimizer_setting(const ProductionRun& line, bool enabled,
                                                                           ProductionStepContext& step) = 0;
  // 22
  virtual HostResult<void> restore_work_project_snapshot(const ProductionRun& line,
                                                         const std::string& snapshot_id) = 0;
  // 23: the package digest (64 lower-case hex digits), when the source is known.
  virtual HostResult<std::optional<std::string>> hash_local_input_package(const std::string& source_id) = 0;
  // 24: removes every snapshot not in `keep`; returns diagnostic texts.
  virtual std::vector<std::string> prune_work_project_snapshots_except(const ProductionRun& line,
                                                                       const std::vector<std::string>& keep) = 0;
  // 25: the editor's open result.
  virtual HostResult<json::Value> open_work_project_for_sdk(const ProductionRun& line, TaskContext& task) = 0;
  // 26
  virtual HostResult<WorkProjectInspection> bake_turntable(const ProductionRun& line,
                                                           ProductionStepContext& step) = 0;
  // 27
  virtual HostResult<UploadOutcome> run_upload_exchange(const ProductionRun& line, const UploadInput& input,
                                                        TaskContext& task, const SdkTaskProgressCallback& progress) = 0;
  // 28
  virtual HostResult<LocalTestOutcome> run_local_test_exchange(const ProductionRun& line, const std::string& test_id,
                                                               TaskContext& task,
                                                               const SdkTaskProgressCallback& progress) = 0;
  // 29: a plain snapshot (no project-open guard); returns its id.
  virtual HostResult<std::string> snapshot_work_project(const ProductionRun& line) = 0;
  // 30
  virtual HostResult<EditorCloseResult> run_editor_close_exchange(const ProductionRun& line, TaskContext& task) = 0;
  // 31: whether a running Unity Editor holds the project; never fails.
  virtual bool is_project_held_by_unity(const std::string& project_root) = 0;
};

using WorkProjectHostHandle = std::shared_ptr<WorkProjectHost>;

}  // namespace kiv::orchestrator
