// The production bridge command: the adapter's one road to the editor
// bridge for a production line's work project.
//
// A command refuses to start while the project's Editor holds the project,
// refreshes the bridge package, prunes preview folders the line no longer
// references, writes the production plan ".kiv/bridge/<commandId>.yox-plan.json",
// runs Unity through the bridge runner with the progress poll, and checks the
// receipt member by member before returning its prefab candidates,
// fingerprint, editor version and evidence. A failed command leaves its
// files in the project for the user and the calling step to inspect.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/bridge_records.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"

namespace kiv::provider_host {

class YoxProductionAdapter;
using FitRequest = orchestrator::GarmentFitRequest;
using ProductionStepContext = orchestrator::ProductionStepContext;

// The optional request parts of a command; each goes into the plan only when given.
struct ProductionBridgeOptions {
  std::vector<FitRequest> fits;
  std::optional<std::vector<orchestrator::TextureImportChange>> texture_changes;
  std::optional<orchestrator::OutfitRemoval> outfit_removal;
  std::optional<orchestrator::FaceTrackingPatch> face_tracking_patch;
  std::optional<orchestrator::RecipeApplyTarget> apply_target;
  std::optional<std::vector<std::string>> sdk_fixes;
  std::optional<bool> optimizer_enabled;
};

struct ProductionBridgeReceipt {
  std::vector<orchestrator::PrefabCandidate> prefabs;
  std::string project_fingerprint;
  std::string editor_version;
  json::Value evidence;
};

// The distinct asset paths of all prepared sources plus their distinct
// parent folders below "Assets", capped to the 32-bit range.
std::uint32_t count_expected_import_assets(const std::vector<orchestrator::PreparedSource>& sources);

// One {"sourceId", "role", "assetPaths"} object per prepared source, in order.
json::Value build_bridge_source_entries(const std::vector<orchestrator::PreparedSource>& sources);

// The plan object of a command (members in the plan's order); fits are
// merged into the selection's outfits.
Result<json::Value, orchestrator::AppErrorV1> build_production_bridge_plan(
    const orchestrator::ProductionRun& line, const std::optional<orchestrator::AssemblySelection>& selection,
    const ProductionBridgeOptions& options);

// Normalises and checks the receipt data's "observedSelection".
Result<void, orchestrator::AppErrorV1> check_observed_selection(json::Value& data);

// The installed lock of "Packages/vpm-manifest.json": package id to version.
// Every failure carries `error_code`.
Result<std::map<std::string, std::string>, orchestrator::AppErrorV1> read_installed_package_versions(
    const std::filesystem::path& project, std::string_view error_code = "receipt_invalid");

// Deletes the project's "Temp/UnityLockfile" unless an Editor holds it.
void remove_stale_unity_lockfile(const YoxProductionAdapter& adapter, const std::filesystem::path& project);

// Deletes the preview folders of ".kiv/previews" whose command id `keep`
// does not hold; links (and a linked ".kiv/previews") are left alone.
void prune_preview_folders(const std::filesystem::path& project, const std::vector<std::string>& referenced);

Result<ProductionBridgeReceipt, orchestrator::AppErrorV1> run_production_bridge_command(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line, orchestrator::BridgeOperation operation,
    const std::optional<orchestrator::AssemblySelection>& selection, const ProductionBridgeOptions& options,
    ProductionStepContext& step);

}  // namespace kiv::provider_host
