// The production work-project adapter's state: its data folder, the
// services it acts through (editor verification, the editor-lock probe, the
// process runner, Unity Hub), the receipt checks that belong to the line
// engine and the analyses, and its read caches. One adapter is shared by the
// production tasks for the life of the process; its caches carry their own
// locks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"
#include "provider-host/unity_license/license_environment.hpp"
#include "provider-host/yox_production_adapter/bridge_previews.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "provider-host/yox_production_adapter/package_environment.hpp"
#include "provider-host/yox_production_adapter/read_caches.hpp"

namespace kiv::orchestrator {
class Clock;
class MonotonicClock;
class ProcessRunner;
class RecipeServices;
struct ProductionRun;
}  // namespace kiv::orchestrator
namespace kiv::platform {
class EditorLockProbe;
}

namespace kiv::provider_host {

class LibraryReads;
class UnityHubStartup;
class WaitClock;

using ReceiptDataCheck = std::function<Result<void, orchestrator::AppErrorV1>(const json::Value& value)>;

// The checks of a bridge receipt that other parts of the production work
// own, called in this order by the bridge command. Every one is required.
struct ProductionReceiptChecks {
  ReceiptDataCheck read_texture_memory_report;   // the data's "textureMemory"
  ReceiptDataCheck read_face_tracking_evidence;  // the data's "faceTracking"
  ReceiptDataCheck read_outfit_removal_evidence; // the whole data
  // The whole data, normalised in place; `strict` for an optimizer command.
  std::function<Result<void, orchestrator::AppErrorV1>(json::Value& data, bool strict)> parse_optimizer_warnings;
  ReceiptDataCheck parse_recipe_inspection_receipt;  // the whole data
  std::function<Result<void, orchestrator::AppErrorV1>(const std::vector<orchestrator::PrefabCandidate>&)>
      check_footprint_evidence;
  PreviewFileCheck check_bridge_preview_file;
  // The preview paths the line still references (its result facts' and its
  // prefab candidates').
  std::function<std::vector<std::string>(const orchestrator::ProductionRun& line)> read_line_facts_previews;
};

// The Modular Avatar repository's index address of the known-packages table.
std::string default_modular_avatar_index_url();

struct ProductionAdapterServices {
  std::filesystem::path data_folder;
  UnityHubLocator hub_locator;  // empty: no Unity Hub locator
  std::shared_ptr<const UnityHubStartup> hub_startup;
  std::shared_ptr<const EditorVerifier> editor_verifier;
  std::shared_ptr<const platform::EditorLockProbe> lock_probe;
  std::shared_ptr<orchestrator::ProcessRunner> process_runner;
  std::shared_ptr<const WaitClock> wait_clock;    // the bridge poll's monotonic time
  std::shared_ptr<const orchestrator::Clock> clock;  // progress timestamps
  BridgePackageTables bridge_tables = default_bridge_package_tables();
  // How the package environment's backend makes its HTTP clients.
  project_manager::VpmBackendServices vpm_services = project_manager::default_vpm_backend_services();
  // The library reads of the local package inputs and the Recipe material
  // lookups; none while no library is configured (those operations then
  // answer "not available").
  std::shared_ptr<const LibraryReads> library;
  // Replaces the library listing of the local package inputs (tests).
  std::function<Result<std::vector<orchestrator::ProductionSource>, orchestrator::AppErrorV1>()> list_local_inputs;
  // The Recipe resolver of the material plan; none: the plan is not available.
  std::shared_ptr<const orchestrator::RecipeServices> recipes;
  // Where the work-project preparation registers the Modular Avatar
  // repository (an index document at the path "/vpm.json").
  std::string modular_avatar_index_url = default_modular_avatar_index_url();
  // Opens the isolated package environment of the data folder; empty: the
  // VPM backend over "vpm-environment" with `vpm_services`.
  std::function<Result<std::unique_ptr<PackageEnvironment>, orchestrator::AppErrorV1>(
      const std::filesystem::path& data_folder)>
      open_package_environment;
  // Where Unity Editors are installed, and the editor named at start-up.
  std::vector<std::filesystem::path> editors_roots;
  std::optional<std::filesystem::path> editor_override;
  ProductionReceiptChecks checks;
  // The editor exchanges' monotonic time and their sleep between two looks
  // at the exchange folder; empty: the steady clock and a real sleep.
  std::shared_ptr<const orchestrator::MonotonicClock> exchange_clock;
  std::function<void(std::chrono::milliseconds)> exchange_sleep;
  // Starts the line's Editor on a work project for the user (open, upload
  // and local-test hand-offs); empty: `open_work_project_in_editor` with the
  // lock probe.
  std::function<Result<void, orchestrator::AppErrorV1>(std::string_view editor, std::string_view project)>
      start_editor;
};

class YoxProductionAdapter {
 public:
  // A missing service or check is a programming error and fatal.
  explicit YoxProductionAdapter(ProductionAdapterServices services);

  const ProductionAdapterServices& services() const { return services_; }
  const std::filesystem::path& data_folder() const { return services_.data_folder; }

  // Whether Unity's licensing client runs, starting Unity Hub when needed.
  bool ensure_unity_licensing_client() const;

  // The local package inputs (the library listing, or the test hook);
  // operation_unavailable without a library.
  Result<std::vector<orchestrator::ProductionSource>, orchestrator::AppErrorV1> list_local_package_inputs();
  // The configured library reads; none without a library.
  const LibraryReads* library() const { return services_.library.get(); }

  MaterialHashCache& material_hashes() { return material_hashes_; }
  LocalInputCache& local_inputs() { return local_inputs_; }
  EditorCache& editors() { return editors_; }

 private:
  ProductionAdapterServices services_;
  MaterialHashCache material_hashes_;
  LocalInputCache local_inputs_;
  EditorCache editors_;
};

}  // namespace kiv::provider_host
