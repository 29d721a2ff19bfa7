// The production-records plan service: the stores, folders and runners that
// the "plan.", "job." and "record." families and plan execution share, and
// the configuration start-up builds it from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/host/host_services.hpp"

namespace kiv::unity_bridge {
class BridgeRunner;
}

namespace kiv::provider_host {

class ReleaseHandoffLauncher;
class EditorVerifier;

// Which Unity Editor production uses.
struct EditorConfirmed {
  std::string executable_path;
};
struct EditorAwaitingConfirmation {
  std::string version_text;
  // The detected executable and the flag its first-use confirmation carries.
  std::string executable_path;
  std::uint8_t flag = 0;
};
struct EditorNoneDetected {};
struct EditorOffTarget {
  std::vector<std::string> detected;
};
struct EditorCheckFailed {
  std::string error;
};
using ProductionEditorState = std::variant<EditorConfirmed, EditorAwaitingConfirmation, EditorNoneDetected,
                                           EditorOffTarget, EditorCheckFailed>;

// The version text of the Editor production uses: the one the confirmed
// editor's path names, or the awaiting editor's; empty when there is none.
std::string production_editor_version(const ProductionEditorState& editor);

// What start-up builds the production-records service from.
struct ProductionRecordsConfig {
  std::filesystem::path approved_plans_folder;
  std::filesystem::path build_records_folder;
  std::filesystem::path inspection_evidence_folder;
  std::filesystem::path recipe_documents_folder;
  std::filesystem::path production_evidence_folder;
  // The managed Unity project that jobs run in.
  std::filesystem::path project_path;
  ProductionEditorState editor = EditorNoneDetected{};
  std::shared_ptr<unity_bridge::BridgeRunner> bridge_runner;
  // Opens the Unity Editor for the release hand-off (optional: without it
  // both release methods answer "unavailable"), and the configuration flag
  // handed to it.
  std::shared_ptr<ReleaseHandoffLauncher> release_launcher;
  std::uint8_t config_flag = 0;
};

struct PlanService {
  std::shared_ptr<const orchestrator::ApprovedPlanStore> plans;
  std::shared_ptr<const orchestrator::PlanBuildRecordStore> build_records;
  std::shared_ptr<const orchestrator::InspectionEvidenceStore> inspection_evidence;
  std::shared_ptr<const orchestrator::StoredRecipeStore> recipes;
  std::filesystem::path production_evidence_folder;
  std::filesystem::path project_path;
  ProductionEditorState editor;
  std::shared_ptr<unity_bridge::BridgeRunner> bridge_runner;
  // The runtime "job.execute" accepts its tasks on; none: "kiv.job.unavailable".
  orchestrator::TaskRuntimePtr task_runtime;
  // The owner named in the project lock while a job runs.
  std::string provider_instance_id;
  // The production Unity Editor's version text ("editorVersion" of the
  // inspection evidence): the confirmed editor's, or the awaiting one's.
  std::string editor_version;
  std::shared_ptr<ReleaseHandoffLauncher> release_launcher;
  std::uint8_t config_flag = 0;
  // Stamps the inspection evidence.
  std::shared_ptr<const orchestrator::Clock> clock = orchestrator::make_system_clock();
};

// The service's stores as the overlay and the capability table read them.
class PlanServiceRecordStores final : public ProductionRecordStores {
 public:
  explicit PlanServiceRecordStores(std::shared_ptr<const PlanService> service) : service_(std::move(service)) {}
  Result<std::vector<json::Value>, std::string> list_approved_plan_documents() const override;
  Result<std::vector<json::Value>, std::string> list_build_record_documents() const override;

 private:
  std::shared_ptr<const PlanService> service_;
};

// The production-records service over `config`. `task_runtime` is the
// runtime "job.execute" uses; `clock` stamps the recipe store's saves.
std::shared_ptr<const ProductionRecordsService> build_production_records_service(
    const ProductionRecordsConfig& config, orchestrator::TaskRuntimePtr task_runtime,
    std::shared_ptr<orchestrator::Clock> clock, std::string provider_instance_id,
    std::shared_ptr<const EditorVerifier> editor_verifier = nullptr);

}  // namespace kiv::provider_host
