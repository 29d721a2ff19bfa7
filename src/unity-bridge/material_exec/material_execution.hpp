// Execution of an approved material intake plan on its target Unity project:
// behind a recovery snapshot, the packages are imported directly (each
// extracted and materialized by the editor) or through a disposable staging
// project in which they become a local VPM package that the package backend
// installs; the editor validates the result, a failure puts the snapshot
// back, and every attempt past the snapshot leaves one immutable build
// record. A succeeded attempt is replayed instead of run again.
//
// Also here: the step runner every material editor command goes through,
// the failure vocabulary ("kiv.material.<code>[: detail]"), the warehouse's
// generate-VPM route and the fingerprint inspection of a project.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/build_records.hpp"
#include "orchestrator/records/intake_plan.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/packages_backend/packages_backend.hpp"
#include "unity-bridge/bridge/bridge_runner.hpp"
#include "unity-bridge/local_vpm_artifact/local_vpm_artifact.hpp"

namespace kiv::unity_bridge {

enum class MaterialOutcomeStatus : std::uint8_t { Succeeded, Cancelled, Failed };
enum class MaterialRollback : std::uint8_t { NotNeeded, Restored, Failed };
// "succeeded", "cancelled", "failed"; "not_needed", "restored", "failed".
std::string_view to_string(MaterialOutcomeStatus value);
std::string_view to_string(MaterialRollback value);

// How a material step ended without success: the detail starts with a
// failure code; the status is cancelled exactly for "kiv.material.cancelled".
struct MaterialStepFailure {
  std::string detail;
  MaterialOutcomeStatus status = MaterialOutcomeStatus::Failed;

  static MaterialStepFailure cancelled();
  static MaterialStepFailure failed(std::string detail);
  bool operator==(const MaterialStepFailure&) const = default;
};

struct MaterialProjectRef {
  std::string project_id;
  std::filesystem::path folder;
};

struct MaterialExecutorServices {
  std::filesystem::path records_folder;
  std::filesystem::path staging_root;
  std::optional<std::filesystem::path> staging_template;
  std::filesystem::path identity_document;
  std::string staging_registry_url;
  std::string unity_editor_version;
  std::shared_ptr<BridgeRunner> bridge_runner;
  std::shared_ptr<project_manager::PackagesBackend> package_backend;
  std::shared_ptr<const orchestrator::Clock> clock;
};

// The plain configuration the services are built from.
struct MaterialExecutorConfig {
  std::filesystem::path editor_executable;
  std::string editor_version;
  std::chrono::nanoseconds bridge_time_limit = kDefaultBridgeTimeLimit;
  std::filesystem::path records_folder;
  std::filesystem::path staging_root;
  std::optional<std::filesystem::path> staging_template;
  std::filesystem::path identity_document;
  std::string staging_registry_url = "https://packages.vrchat.com";
  std::shared_ptr<project_manager::PackagesBackend> package_backend;
  std::shared_ptr<orchestrator::ProcessRunner> process_runner;
  std::shared_ptr<const orchestrator::Clock> clock;
};

// The services with an Editor-backed bridge runner bound to the limit.
MaterialExecutorServices build_material_executor_services(const MaterialExecutorConfig& config);

struct MaterialExecutionRequest {
  orchestrator::MaterialIntakePlanV01 plan;
  orchestrator::RiskDecisionChoice risk_choice = orchestrator::RiskDecisionChoice::NotRequired;
  std::string correlation_id;
};

struct MaterialExecutionOutcome {
  std::string plan_id;
  std::string correlation_id;
  std::vector<orchestrator::MaterialIntakeStepKind> completed_steps;
  std::optional<std::string> failure_detail;
  std::optional<std::string> build_record_id;
  bool replayed = false;
  MaterialOutcomeStatus status = MaterialOutcomeStatus::Succeeded;
  MaterialRollback rollback = MaterialRollback::NotNeeded;
};

using BridgeJobList = std::vector<orchestrator::BridgeJobEvidenceV01>;

// Never fails as a call: every failure is inside the outcome.
MaterialExecutionOutcome execute_material_plan(const MaterialExecutorServices& services,
                                               const MaterialExecutionRequest& request,
                                               const std::filesystem::path& source_path,
                                               const MaterialProjectRef& project,
                                               const std::filesystem::path& artefact_store,
                                               const std::atomic<bool>& cancel);

// Runs one request; a result is recorded in `jobs` whatever its status. The
// run's stop probe reads `cancel` (a stopped run is a bridge failure).
Result<UnityResult, MaterialStepFailure> run_material_bridge_step(BridgeRunner& runner,
                                                                  const MaterialProjectRef& project,
                                                                  const BridgeCommand& request, BridgeJobList& jobs,
                                                                  const std::atomic<bool>* cancel = nullptr);

Result<UnityResult, MaterialStepFailure> run_bridge_project_inspection(BridgeRunner& runner,
                                                                       const MaterialProjectRef& project,
                                                                       std::string command_id, BridgeJobList& jobs,
                                                                       const std::atomic<bool>* cancel = nullptr);

// The data member "projectFingerprint" when it is a string.
std::optional<std::string> read_result_project_fingerprint(const UnityResult& result);

// "errors.material.provisionFailed" for details starting with
// "kiv.material.provision_failed", else "errors.material.executionFailed".
std::string_view select_material_error_message_key(const std::optional<std::string>& detail);

// Direct import of the plan's packages (extract, materialize one by one).
Result<void, MaterialStepFailure> import_material_packages_directly(
    BridgeRunner& runner, const MaterialExecutionRequest& request, const std::filesystem::path& source_path,
    const MaterialProjectRef& project, const std::atomic<bool>& cancel, std::string_view attempt_suffix,
    std::string& current_fingerprint, BridgeJobList& jobs, std::optional<std::string>& final_fingerprint,
    std::vector<std::string>& expected_asset_paths);

Result<orchestrator::BuildValidationEvidenceV01, MaterialStepFailure> run_minimum_structure_validation(
    BridgeRunner& runner, const MaterialProjectRef& project, const std::vector<std::string>& expected_asset_paths,
    std::string command_id, BridgeJobList& jobs, const std::atomic<bool>* cancel = nullptr);

// The local-VPM import through a staging project.
Result<void, MaterialStepFailure> execute_material_plan_through_staging(
    const MaterialExecutorServices& services, const MaterialExecutionRequest& request,
    const std::filesystem::path& source_path, const MaterialProjectRef& target,
    const std::filesystem::path& artefact_store, const std::atomic<bool>& cancel, BridgeJobList& jobs,
    orchestrator::LocalVpmEvidenceV01& evidence, std::vector<std::string>& expected_asset_paths);

struct GenerateVpmEntry {
  std::filesystem::path package_file;
  std::string expected_sha256;
};

struct GeneratedVpm {
  std::string package_id;
  LocalVpmArtifact artifact;
};

// The warehouse's generate-VPM maintenance: no target project, no evidence.
Result<GeneratedVpm, MaterialStepFailure> generate_vpm_through_staging_project(
    const MaterialExecutorServices& services, const std::vector<GenerateVpmEntry>& entries,
    std::string_view display_name, const std::filesystem::path& source_key,
    const std::filesystem::path& artefact_store, std::string_view run_id, const std::atomic<bool>& cancel);

// The project's fingerprint through an inspection "project-inspect-<UTC
// digits>-<counter>".
Result<std::string, orchestrator::AppErrorV1> read_project_fingerprint_via_bridge(
    const MaterialExecutorServices& services, const MaterialProjectRef& project, std::string_view correlation_id);

}  // namespace kiv::unity_bridge
