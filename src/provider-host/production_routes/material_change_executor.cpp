// The material change executor: one change from the project mutation guard
// to the terminal state of its task, on the thread the handler started.
#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/checked_lock.hpp"
#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/records/build_record_store.hpp"
#include "project-manager/projects/managed_folders.hpp"
#include "project-manager/projects/snapshots.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/production_routes/material_change.hpp"

namespace kiv::provider_host {

namespace detail_material_change_executor {

using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;
using orchestrator::TaskState;
using orchestrator::TaskUpdate;

// How often a completion that the store refuses is tried again; each try
// re-reads the task's revision.
constexpr int kCompletionAttempts = 3;

// Runs the plan and translates the pipeline's outcome into the task's completion. The result is
// filled in for each status, so a failed or cancelled change still reports its plan, its rollback
// state and the build record that a later recovery starts from.
TaskUpdate::Complete execute_target(MaterialChangeRequest& request, const MaterialChangeExecute& execute,
                                    const unity_bridge::MaterialProjectRef& project) {
  const unity_bridge::MaterialExecutionOutcome outcome = request.pipeline->execute_plan(
      execute.plan, common::path_from_utf8(request.source_folder), project,
      common::path_from_utf8(request.artifact_output_root), *request.cancel_flag);
  orchestrator::MaterialTaskResult result;
  result.plan_id = outcome.plan_id;
  result.status = std::string(unity_bridge::to_string(outcome.status));
  // The outcome carries "<code>[: detail]"; the task names the code alone.
  std::optional<std::string> error_code;
  // Without a colon, find gives npos and substr keeps the whole text.
  // "kiv.material.provision_failed: no package backend" becomes "kiv.material.provision_failed",
  // and a bare code stays unchanged.
  if (outcome.failure_detail) error_code = outcome.failure_detail->substr(0, outcome.failure_detail->find(':'));
  result.error_code = error_code;
  result.rollback = std::string(unity_bridge::to_string(outcome.rollback));
  result.build_record_id = outcome.build_record_id;
  result.replayed = outcome.replayed;

  TaskUpdate::Complete complete;
  complete.result = json::to_value(result);
  switch (outcome.status) {
    case unity_bridge::MaterialOutcomeStatus::Succeeded:
      complete.state = TaskState::Succeeded;
      break;
    case unity_bridge::MaterialOutcomeStatus::Cancelled:
      // Cancelling is not an error: the completion carries no error object, though the result may
      // still hold a code.
      complete.state = TaskState::Cancelled;
      break;
    case unity_bridge::MaterialOutcomeStatus::Failed: {
      complete.state = TaskState::Failed;
      // A failure without detail gets the general code, while the message key is chosen from the
      // optional itself and so can tell a missing code apart.
      AppErrorV1 error = orchestrator::new_app_error(
          error_code.value_or("kiv.material.failed"), ErrorCategory::ExternalFailure,
          std::string(unity_bridge::select_material_error_message_key(error_code)),
          execute.plan.correlation_id);
      complete.error = orchestrator::app_error_with_param(std::move(error), "planId",
                                                          orchestrator::ParamValue(outcome.plan_id));
      break;
    }
  }
  return complete;
}

// Milliseconds since the clock's epoch as plain digits. A time before the epoch becomes "0", which
// keeps a minus sign out of the record id and the folder name built from it.
std::string epoch_millis_text(const orchestrator::Clock& clock) {
  const auto since = clock.now_time().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(millis < 0 ? 0 : millis);
}

// Restores the snapshot and then writes a new build record that points back to the previous one.
// The order matters: id check, old quarantine out of the way, restore, record. A failure result
// names no build record, so a later rollback has to name the original change's task and not this
// one.
TaskUpdate::Complete rollback_target(MaterialChangeRequest& request, const MaterialChangeRollback& rollback,
                                     const unity_bridge::MaterialProjectRef& project) {
  namespace fs = std::filesystem;
  // Taken once, so the new record id and a quarantine set aside in the same run carry the same
  // stamp.
  const std::string stamp = epoch_millis_text(*request.clock);
  TaskUpdate::Complete complete;
  json::Value result = json::Value::object();
  result["recovered"] = "rollback";
  // The new record's id is checked before anything on disk moves: a previous
  // id too long to extend would otherwise restore the project and then fail
  // to record it, and every retry would restore it again.
  const std::string new_record_id = rollback.previous.record_id + "-recover-" + stamp;
  if (!orchestrator::is_valid_build_record_id(new_record_id)) {
    complete.state = TaskState::Failed;
    complete.error = orchestrator::new_app_error("kiv.material.record_failed", ErrorCategory::ExternalFailure,
                                                 "errors.material.recordFailed", request.correlation_id);
    result["restored"] = false;
    result["detail"] = "invalid build record id";
    complete.result = std::move(result);
    return complete;
  }
  const fs::path root = common::path_from_utf8(request.project_root);
  const fs::path snapshot_folder = root / ".kiv" / "snapshots" / rollback.snapshot_id;
  // Named after the snapshot, so two restores of the same snapshot meet at the same folder.
  const fs::path quarantine = root / ".kiv" / "recovery" / rollback.snapshot_id;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is moved aside. An error from the rename is not acted on here; the restore that
  // follows decides the outcome.
  if (fs::exists(fs::symlink_status(quarantine, ec))) {
    // A quarantine left by an earlier restore is set aside under its own
    // name; the restore refuses to run while it is there.
    fs::rename(quarantine, root / ".kiv" / "recovery" / (rollback.snapshot_id + ".superseded-" + stamp), ec);
  }

  auto restored = request.pipeline->restore_snapshot(project, rollback.snapshot_id, snapshot_folder);
  // The error's text goes into the result as detail, while the task's error holds just the code
  // and message key. No build record is written for a restore that failed.
  if (!restored) {
    complete.state = TaskState::Failed;
    complete.error = orchestrator::new_app_error("kiv.material.rollback_failed", ErrorCategory::ExternalFailure,
                                                 "errors.material.executionFailed", request.correlation_id);
    result["restored"] = false;
    result["detail"] = restored.error();
    complete.result = std::move(result);
    return complete;
  }

  // Starts as a copy, so fields not set below, such as the plan id, the project identity and the
  // risk choice, carry over from the change being undone.
  orchestrator::BuildRecordV01 record = rollback.previous;
  record.record_id = new_record_id;
  record.task_id = request.task_id;
  record.correlation_id = request.correlation_id;
  record.started_at = request.started_at;
  record.completed_at = request.clock->format_now_rfc3339_millis();
  record.status = orchestrator::BuildRecordStatus::Recovered;
  record.recovered_from_record_id = rollback.previous.record_id;
  record.recovery_decision_id = request.decision_id;
  record.snapshot = orchestrator::BuildSnapshotEvidenceV01{rollback.snapshot_id, true, true, true};
  // These belong to the earlier run and not to the restore, so they must not appear as evidence in
  // the new record.
  record.bridge_jobs.clear();
  record.local_vpm.reset();
  record.validation.reset();
  record.result_code = "kiv.material.recovered";
  // Written after the restore, so a record marked Recovered exists only for a project that was put
  // back.
  auto written = orchestrator::write_build_record(request.host->build_records_folder, record);
  // Set before the write is judged: when the record cannot be stored the task fails, yet its
  // result still says that the project was restored.
  result["restored"] = true;
  if (!written) {
    complete.state = TaskState::Failed;
    complete.error = orchestrator::new_app_error("kiv.material.record_failed", ErrorCategory::ExternalFailure,
                                                 "errors.material.recordFailed", request.correlation_id);
    result["recordPersisted"] = false;
    result["detail"] = written.error().message;
  } else {
    complete.state = TaskState::Succeeded;
    result["snapshotId"] = rollback.snapshot_id;
    result["buildRecordId"] = record.record_id;
    result["recoveryDecisionId"] = request.decision_id;
  }
  complete.result = std::move(result);
  return complete;
}

// Stores the completion and queues its event. A refused write is tried
// again; a completion that still cannot be stored is reported on the error
// stream (the task then stays as the store holds it).
void complete_task(MaterialChangeRequest& request, TaskUpdate::Complete complete) {
  // Moved once into a constant that each attempt reuses, so a retry sends the same completion.
  const TaskUpdate update{std::move(complete)};
  // The attempts follow each other without a pause.
  for (int attempt = 1; attempt <= kCompletionAttempts; ++attempt) {
    auto stored =
        orchestrator::update_stored_task_at_current_revision(*request.task_store, *request.clock, request.task_id,
                                                             update);
    if (stored) {
      // A stored update may come without an event; then there is nothing to queue, and it still
      // counts as done.
      if (stored.value()) {
        common::CheckedLock lock(request.host->completed_mutex, "completed events poisoned");
        request.host->completed_events.push_back(std::move(*stored.value()));
      }
      return;
    }
    // Earlier refusals stay silent because a later attempt may succeed. After the last one the
    // function returns normally, so the caller still releases the guard and clears the running
    // entry.
    if (attempt == kCompletionAttempts) {
      std::fprintf(stderr, "material change %s: completion not stored: %s\n", request.task_id.c_str(),
                   stored.error().to_string().c_str());
    }
  }
}

}  // namespace detail_material_change_executor

json::Value serialize_project_inspection_evidence(const project_manager::ProjectInspectionEvidence& evidence) {
  json::Value value = json::Value::object();
  value["inspectionId"] = evidence.inspection_id;
  value["projectFingerprint"] = evidence.project_fingerprint;
  value["observedAt"] = evidence.observed_at;
  value["leaseGeneration"] = evidence.lease_generation;
  return value;
}

// Takes the request by value because the thread that started it is detached and the handler's own
// variables are gone. Each path, including a refused guard, goes through complete_task and the
// removal from `running`, so an early return added here would leave the task open and listed as
// running.
void execute_material_change_plan(MaterialChangeRequest request) {
  using namespace detail_material_change_executor;
  unity_bridge::MaterialProjectRef project;
  project.folder = common::path_from_utf8(request.project_root);
  // The project id comes from the plan for a run and from the previous build record for a restore;
  // the folder comes from the request in both cases.
  if (const auto* execute = std::get_if<MaterialChangeExecute>(&request.target)) {
    project.project_id = execute->plan.plan.project_id;
  } else {
    project.project_id = std::get<MaterialChangeRollback>(request.target).previous.project_id;
  }

  // The inspector is set only for recoveries; for a confirmation it is passed on empty, together
  // with recovery = false.
  auto guard = project_manager::acquire_project_mutation_guard(
      request.task_store, *request.clock, common::path_from_utf8(request.project_root), request.instance_id, request.task_id,
      request.correlation_id, request.inspector, request.recovery);
  TaskUpdate::Complete complete;
  if (!guard) {
    complete.state = TaskState::Failed;
    // Nothing has touched the project at this point. The guard's own error becomes the task's
    // error, and the completion has no result.
    complete.error = std::move(guard).error();
  } else {
    if (const auto* execute = std::get_if<MaterialChangeExecute>(&request.target)) {
      complete = execute_target(request, *execute, project);
    } else {
      complete = rollback_target(request, std::get<MaterialChangeRollback>(request.target), project);
    }
    // Added for failed and cancelled changes as well, as long as the guard holds evidence and the
    // result is an object. It is read before the guard is moved away for release.
    const auto& evidence = guard.value().inspection_evidence();
    if (evidence && complete.result && complete.result->is_object()) {
      (*complete.result)["projectInspection"] = serialize_project_inspection_evidence(*evidence);
    }
  }
  // Stored while the guard is still held, so the outcome is on record before the project is given
  // up.
  complete_task(request, std::move(complete));
  // A guard that was refused has nothing to release.
  if (guard) project_manager::release_project_mutation_guard(std::move(guard).value());
  {
    // Removes both entries the handler made, under the same mutex. This comes last, so a task that
    // has left `running` has already had its completion attempted and its guard released.
    common::CheckedLock lock(request.host->running_mutex, "running poisoned");
    request.host->running.erase(request.task_id);
    request.host->cancellation_flags.erase(request.task_id);
  }
}

namespace detail_material_change_executor {

// Either the plan's mode or a single provisioning step is enough. Any new step kind that uses the
// package backend has to be added here, or the early refusal in execute_plan will miss it.
bool needs_package_backend(const orchestrator::MaterialIntakePlanV01& plan) {
  if (plan.mode == orchestrator::MaterialEntryMode::LocalReusableVpm) return true;
  for (const auto& step : plan.steps) {
    if (step.kind == orchestrator::MaterialIntakeStepKind::ProvisionProject) return true;
  }
  return false;
}

// The pipeline over the material executor's services.
class ServicesMaterialChangePipeline final : public MaterialChangePipeline {
 public:
  explicit ServicesMaterialChangePipeline(unity_bridge::MaterialExecutorServices services)
      : services_(std::move(services)) {}

  unity_bridge::MaterialExecutionOutcome execute_plan(const ConfirmedMaterialPlan& plan,
                                                      const std::filesystem::path& source_folder,
                                                      const unity_bridge::MaterialProjectRef& project,
                                                      const std::filesystem::path& artifact_output_root,
                                                      const std::atomic<bool>& cancel) override {
    // Provisioning a project and installing a local package go through the
    // package backend; a host without one cannot run such a plan.
    if (!services_.package_backend && needs_package_backend(plan.plan)) {
      // Refused as an ordinary failed outcome, so execute_target handles it like any other
      // failure. The "code: detail" form of the text is what lets it cut out the code.
      unity_bridge::MaterialExecutionOutcome refused;
      refused.plan_id = plan.plan.plan_id;
      refused.correlation_id = plan.correlation_id;
      refused.failure_detail = "kiv.material.provision_failed: no package backend";
      refused.status = unity_bridge::MaterialOutcomeStatus::Failed;
      return refused;
    }
    // Only the plan, the risk choice and the correlation id go on to the executor; the
    // fingerprints, the remember flag and the confirmation time stay behind.
    unity_bridge::MaterialExecutionRequest request{plan.plan, plan.risk_choice, plan.correlation_id};
    return unity_bridge::execute_material_plan(services_, request, source_folder, project, artifact_output_root,
                                               cancel);
  }

  Result<void, std::string> restore_snapshot(const unity_bridge::MaterialProjectRef& project,
                                             std::string_view snapshot_id,
                                             const std::filesystem::path& snapshot_folder) override {
    auto restored = project_manager::restore_project_snapshot(
        project_manager::ManagedProject{project.project_id, project.folder}, snapshot_id, snapshot_folder);
    // The typed error is reduced to its text here, because rollback_target reports one fixed code
    // and needs the text just for the detail.
    if (!restored) return Err(restored.error().to_string());
    return ok;
  }

  Result<std::string, orchestrator::AppErrorV1> read_project_fingerprint(
      const unity_bridge::MaterialProjectRef& project, std::string_view correlation_id) override {
    // Reached through the inspector the handler builds for recoveries, with the correlation id of
    // the request that started the change.
    return unity_bridge::read_project_fingerprint_via_bridge(services_, project, correlation_id);
  }

 private:
  // Owned by the pipeline; change threads that share the pipeline work on this one object.
  unity_bridge::MaterialExecutorServices services_;
};

}  // namespace detail_material_change_executor

std::shared_ptr<MaterialChangePipeline> make_material_change_pipeline(unity_bridge::MaterialExecutorServices services) {
  return std::make_shared<detail_material_change_executor::ServicesMaterialChangePipeline>(std::move(services));
}

}  // namespace kiv::provider_host
