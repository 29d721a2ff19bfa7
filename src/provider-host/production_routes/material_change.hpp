// Material changes: "production.confirmPlan" runs a recorded material intake
// plan on its Unity project, "production.recover" runs a failed change's plan
// again ("continue") or puts the project back to the snapshot its build
// record names ("rollback").
//
// The handler checks the request against the stored plan, its inspection and
// the plan's task, records the command as a production task and starts one
// detached thread that runs the executor. The executor takes the project
// mutation guard, performs the change, completes the task, queues the
// completion event, releases the guard and leaves `running`, in that order.
//
// The risk choice is carried to the pipeline and enforced here: a plan that
// requires a risk decision is never run with "not_required", and "cancel"
// starts the change with its cancellation flag already raised, so it ends
// "cancelled" before the project is touched.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/build_records.hpp"
#include "orchestrator/records/intake_plan.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/projects/mutation_guard.hpp"
#include "provider-host/production_routes/production_routes.hpp"
#include "unity-bridge/material_exec/material_execution.hpp"

namespace kiv::provider_host {

struct ProductionJobsService;

// The plan as the user confirmed it.
struct ConfirmedMaterialPlan {
  orchestrator::MaterialIntakePlanV01 plan;
  std::string source_fingerprint;
  std::string risk_fingerprint;
  bool remember_for_session = false;
  orchestrator::RiskDecisionChoice risk_choice = orchestrator::RiskDecisionChoice::NotRequired;
  std::string confirmed_at;
  std::string correlation_id;
};

// What one change does: run a confirmed plan, or restore the snapshot the
// previous build record names.
struct MaterialChangeExecute {
  ConfirmedMaterialPlan plan;
};
struct MaterialChangeRollback {
  std::string snapshot_id;
  orchestrator::BuildRecordV01 previous;
};
using MaterialChangeTarget = std::variant<MaterialChangeExecute, MaterialChangeRollback>;

// The work a change hands to the material pipeline and the project
// snapshots; shared by every change thread.
class MaterialChangePipeline {
 public:
  virtual ~MaterialChangePipeline() = default;
  // Runs the plan through the pipeline; every failure is in the outcome.
  virtual unity_bridge::MaterialExecutionOutcome execute_plan(const ConfirmedMaterialPlan& plan,
                                                              const std::filesystem::path& source_folder,
                                                              const unity_bridge::MaterialProjectRef& project,
                                                              const std::filesystem::path& artifact_output_root,
                                                              const std::atomic<bool>& cancel) = 0;
  // Puts the snapshot's scopes back into the project; the error's display text.
  virtual Result<void, std::string> restore_snapshot(const unity_bridge::MaterialProjectRef& project,
                                                     std::string_view snapshot_id,
                                                     const std::filesystem::path& snapshot_folder) = 0;
  // The project's fingerprint through the bridge.
  virtual Result<std::string, orchestrator::AppErrorV1> read_project_fingerprint(
      const unity_bridge::MaterialProjectRef& project, std::string_view correlation_id) = 0;
};

// The pipeline over the material executor's services (bridge runner,
// package backend, staging project).
std::shared_ptr<MaterialChangePipeline> make_material_change_pipeline(unity_bridge::MaterialExecutorServices services);

// The executor's input; the thread owns it.
struct MaterialChangeRequest {
  std::string project_root;
  std::string instance_id;
  std::string task_id;
  std::string correlation_id;
  std::string source_folder;
  std::string artifact_output_root;
  std::string started_at;
  std::string decision_id;
  MaterialChangeTarget target;
  orchestrator::TaskStorePtr task_store;
  std::shared_ptr<ProductionJobsService> host;
  std::shared_ptr<MaterialChangePipeline> pipeline;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  // Present for recoveries: the guard inspects the project through it.
  project_manager::ProjectInspector inspector;
  bool recovery = false;
  std::shared_ptr<const orchestrator::Clock> clock;
};

// The checks, the command record and the start of the change thread;
// answers {"contractVersion":"0.1","task": snapshot} or a refusal.
ProductionAnswer handle_material_change_decision(const ProductionRouteServices& services, std::shared_ptr<ProductionJobsService> service,
                                                 const json::Value& payload, std::string_view request_id,
                                                 std::string_view correlation_id, std::string_view command_id,
                                                 bool recovery);

// Runs one change to the end on the calling thread.
void execute_material_change_plan(MaterialChangeRequest request);

// {"inspectionId","projectFingerprint","observedAt","leaseGeneration"}.
json::Value serialize_project_inspection_evidence(const project_manager::ProjectInspectionEvidence& evidence);

// The risk choice of a JSON string (exact variant name) or of an object
// with one key naming a variant; the message of the refusal otherwise.
Result<orchestrator::RiskDecisionChoice, std::string> parse_risk_decision_choice(const json::Value& value);

}  // namespace kiv::provider_host
