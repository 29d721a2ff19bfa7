// Plan execution: the task body behind "job.execute". It proves that the
// plan may run (stored, approved, unchanged since approval, made for the
// stored recipe revision), checks the production Unity Editor against the
// recipe's version constraint, writes the plan file and runs one
// "execute_production_job" bridge command while holding the project lock,
// reconciles the receipt with the planned jobs and stores an immutable plan
// build record. Every failure is an `AppErrorV1` under the task's
// correlation id; a bridge answer of any shape ends in a stored record.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/records/bridge_records.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "project-manager/projects/project_lock.hpp"
#include "provider-host/plan_routes/plan_service.hpp"

namespace kiv::provider_host {

struct PlanExecutionInputs {
  std::string plan_id;
  std::string correlation_id;
  std::filesystem::path project_path;
  ProductionEditorState editor;
  std::shared_ptr<const orchestrator::StoredRecipeStore> recipes;
  std::shared_ptr<const orchestrator::ApprovedPlanStore> plans;
  std::shared_ptr<const orchestrator::PlanBuildRecordStore> build_records;
  std::filesystem::path production_evidence_folder;
  std::shared_ptr<unity_bridge::BridgeRunner> bridge_runner;
  std::string provider_instance_id;
};

// The whole run; the result value {"buildId","status","jobsRecorded",
// "deviationsRecorded"} or the error that ended it.
Result<json::Value, orchestrator::AppErrorV1> run_plan_execution_task(const PlanExecutionInputs& inputs);

// The environment check: passes, or "kiv.job.environment_unmet" /
// "kiv.job.environment_check_failed".
Result<void, orchestrator::AppErrorV1> check_plan_environment(const json::Value& recipe,
                                                              const ProductionEditorState& editor,
                                                              const std::string& correlation_id);

// What the bridge's receipt says about the planned jobs.
struct ReceiptInputs {
  std::string command_id;
  std::string plan_hash;
  std::string overall_status;
  json::Value diagnostics;  // array
  std::optional<std::string> first_error_code;
  std::vector<std::string> changed_paths;
  bool replayed = false;
};
struct Reconciliation {
  std::vector<json::Value> jobs;
  std::vector<json::Value> deviations;
};
Reconciliation reconcile_receipt(const json::Value& plan, const json::Value& result_data,
                                 const ReceiptInputs& receipt);

// The digest of {"jobs": [each job's "inputs" or null], "target": the plan's
// "target"."resolvedSource" or null}.
std::string compute_local_resolution_digest(const json::Value& plan);

// The plan's "status" member as the not-approved error names it.
std::string plan_status_param(const json::Value& plan);

// The project lock a bridge run on the managed project holds, named for this
// provider instance: "kiv.project.lock_held" (param "holder") when another
// owner holds it, "kiv.project.lock_failed" (param "detail") when the lock
// file fails; both recoverable.
Result<project_manager::ProjectLock, orchestrator::AppErrorV1> acquire_bridge_project_lock(
    const std::filesystem::path& project_path, const std::string& instance_id, const std::string& correlation_id);

// Lets the lock file go when the scope ends.
struct ProjectLockRelease {
  project_manager::ProjectLock* held = nullptr;
  ~ProjectLockRelease();
};

}  // namespace kiv::provider_host
