/*
 * Turns a confirm or recover request into a checked decision and, if the command is new, into one
 * change on its own thread. handle_material_change_decision picks check_confirmation or
 * check_recovery; both resolve the plan through its stored records and leave a target, which is
 * either a plan to run or a snapshot to restore. No command is recorded and no thread started
 * until those checks pass. An accepted command either answers at once or yields a task id, which
 * enters the service's running set and cancellation flags before the thread starts. The request
 * object owns or shares what that thread uses.
 */
#include "provider-host/production_routes/material_change.hpp"

#include <system_error>
#include <thread>

#include "common/checked_lock.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/records/build_record_store.hpp"
#include "project-manager/projects/project_identity.hpp"
#include "project-manager/projects/snapshots.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/production_routes/production_commands.hpp"

namespace kiv::provider_host {

namespace detail_material_change {

using orchestrator::RiskDecisionChoice;

// Answers a recovery that the stored task, build record, snapshot or risk choice does not allow. A
// "continue" that has to take its plan id from the request and finds none gets this answer too.
ProductionError not_recoverable() {
  return production_error("kiv.production.not_recoverable", "errors.production.notRecoverable", "validation");
}
// Covers two cases: the client saw another revision than the stored one, or the plan task's result
// cannot be read as a plan.
ProductionError plan_mismatch() {
  return production_error("kiv.production.plan_mismatch", "errors.production.planMismatch", "validation");
}
ProductionError task_not_found() {
  return production_error("kiv.task.not_found", "errors.task.notFound", "validation");
}

// The stored task `task_id`, or the mapped store refusal / "kiv.task.not_found".
Result<orchestrator::StoredTask, ProductionError> read_existing_task(const ProductionRouteServices& services, std::string_view task_id) {
  // The read has two layers: it can fail, or it can succeed and hold no task. Only the second case
  // becomes "kiv.task.not_found".
  auto read = orchestrator::read_stored_task(*services.tasks.store, task_id);
  if (!read) return Err(map_store_error_to_persistence_error(read.error()));
  if (!read.value()) return Err(task_not_found());
  return std::move(*read.value());
}

// The build record id a finished change's result names, if any.
std::optional<std::string> named_build_record(const orchestrator::StoredTask& task) {
  // A missing result, a result that is no object and an id that is no string all count as "no
  // record", so callers need to handle just one empty case.
  if (!task.result || !task.result->is_object()) return std::nullopt;
  auto it = task.result->find("buildRecordId");
  if (it == task.result->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Empty when the parameter is missing, which is not the same as revision 0: a confirmation without
// it is refused, while a recovery without it skips the revision check.
std::optional<std::uint64_t> observed_revision(const json::Value& payload) {
  if (!payload.is_object() || !payload.contains("params") || !payload["params"].is_object()) return std::nullopt;
  const json::Value& params = payload["params"];
  auto it = params.find("observedRevision");
  return it == params.end() ? std::nullopt : read_unsigned_integer(*it);
}

// Only a JSON true counts; a missing value, the text "true" or the number 1 all give false rather
// than a refusal.
bool remember_for_session(const json::Value& payload) {
  if (!payload.is_object() || !payload.contains("params") || !payload["params"].is_object()) return false;
  const json::Value& params = payload["params"];
  auto it = params.find("rememberForSession");
  return it != params.end() && it->is_boolean() && it->get<bool>();
}

// What the plan record and its inspection bind the change to.
struct PlanBinding {
  std::string plan_task_id;
  std::string source_folder;
  std::string project_root;
  std::string artifact_output_root;
};

// Follows the ids from plan to inspection: the plan record names its task, revision and
// inspection, and the inspection record names the folders. The folders therefore come from stored
// records and not from the request.
Result<PlanBinding, ProductionError> read_plan_binding(const ProductionRouteServices& services, std::string_view plan_id,
                                                       std::optional<std::uint64_t> observed, bool recovery) {
  KIV_TRY(orchestrator::ProductionDomainRecord plan, read_domain_record_of_kind(*services.tasks.store, plan_id, "plan"));
  const std::string inspection_id = json::text_member(plan.binding, "inspectionId");
  std::uint64_t revision = 0;
  // A plan record without a readable revision counts as revision 0.
  if (plan.binding.is_object() && plan.binding.contains("revision")) {
    revision = read_unsigned_integer(plan.binding["revision"]).value_or(0);
  }
  // A confirmation must state the revision it saw; a recovery is compared only if it states one.
  // With stored revision 4, a confirmation sending 3 or nothing is refused, and a recovery sending
  // 3 is refused too, but a recovery sending nothing goes on.
  const bool checked = !recovery || observed.has_value();
  if (checked && (!observed || *observed != revision)) return Err(plan_mismatch());
  KIV_TRY(orchestrator::ProductionDomainRecord inspection,
          read_domain_record_of_kind(*services.tasks.store, inspection_id, "inspection"));
  return PlanBinding{plan.task_id, json::text_member(inspection.binding, "sourceFolder"),
                     json::text_member(inspection.binding, "projectRoot"),
                     json::text_member(inspection.binding, "artifactOutputRoot")};
}

// The plan the plan task produced, confirmed without a risk choice yet.
Result<ConfirmedMaterialPlan, ProductionError> confirm_plan(const ProductionRouteServices& services, std::string_view plan_task_id,
                                                            bool remember, std::string_view correlation_id) {
  // The plan is rebuilt from the result of the task that produced it, because the plan record is
  // used here only for its binding. The risk choice keeps its NotRequired default, so each caller
  // has to set it or check that the plan needs none.
  KIV_TRY(orchestrator::StoredTask task, read_existing_task(services, plan_task_id));
  auto plan = orchestrator::read_material_intake_plan(task.result ? *task.result : json::Value(nullptr));
  if (!plan) return Err(plan_mismatch());
  ConfirmedMaterialPlan confirmed;
  confirmed.plan = std::move(plan).value();
  // Both fingerprints are copied from the plan's own source, so they describe the source as it was
  // when the plan was made, not a fresh look at the folder.
  confirmed.source_fingerprint = confirmed.plan.source.source_fingerprint;
  confirmed.risk_fingerprint = confirmed.plan.source.risk_fingerprint;
  confirmed.remember_for_session = remember;
  confirmed.confirmed_at = services.tasks.clock->format_now_rfc3339_millis();
  confirmed.correlation_id = std::string(correlation_id);
  return confirmed;
}

// What a checked request starts.
struct CheckedDecision {
  std::string plan_id;
  std::string plan_task_id;
  std::optional<std::uint64_t> observed;
  // The choice as text for the command parameters; the parsed value that the change runs with sits
  // in the target's confirmed plan.
  std::string risk_choice_text;
  bool remember = false;
  // The task being recovered; stays empty for a confirmation.
  std::string original_task_id;
  std::string decision;
  std::string decision_id;
  PlanBinding binding;
  MaterialChangeTarget target;
  bool raise_cancel = false;
};

// Checks that the required texts are present before reading the store, then the stored plan, and
// parses the risk choice last. An unknown plan is therefore reported ahead of a misspelled choice.
Result<CheckedDecision, ProductionError> check_confirmation(const ProductionRouteServices& services, const json::Value& payload,
                                                            std::string_view correlation_id) {
  CheckedDecision checked;
  checked.decision = "execute";
  checked.decision_id = production_text_param(payload, "decisionId").value_or(std::string());
  checked.observed = observed_revision(payload);
  auto plan_id = production_required_text(payload, "planId");
  if (!plan_id) return Err(production_invalid_params());
  auto choice_text = production_required_text(payload, "riskChoice");
  if (!choice_text) return Err(production_invalid_params());
  checked.remember = remember_for_session(payload);
  checked.plan_id = *plan_id;
  checked.risk_choice_text = *choice_text;
  KIV_TRY(checked.binding, read_plan_binding(services, *plan_id, checked.observed, false));
  checked.plan_task_id = checked.binding.plan_task_id;

  KIV_TRY(ConfirmedMaterialPlan confirmed,
          confirm_plan(services, checked.plan_task_id, checked.remember, correlation_id));
  auto choice = parse_risk_decision_choice(json::Value(*choice_text));
  if (!choice) return Err(production_invalid_params());
  confirmed.risk_choice = choice.value();
  // A plan that needs a risk decision is never run without one.
  if (confirmed.plan.risk_decision_required && choice.value() == RiskDecisionChoice::NotRequired) {
    return Err(production_invalid_params());
  }
  // A cancel passes the check above even for a plan that needs a decision. It is still recorded
  // and started as a task, so the refusal to go on leaves a stored outcome like other changes do.
  checked.raise_cancel = choice.value() == RiskDecisionChoice::Cancel;
  checked.target = MaterialChangeExecute{std::move(confirmed)};
  return checked;
}

// Finds the plan behind a failed or cancelled task and prepares either a restore or another run.
// The plan id comes from the build record when the task names one, since that record shows what
// was really run; the request's planId is used only for a "continue" without a record.
Result<CheckedDecision, ProductionError> check_recovery(const ProductionRouteServices& services, const json::Value& payload,
                                                        std::string_view correlation_id,
                                                        const std::filesystem::path& records_folder) {
  CheckedDecision checked;
  const auto decision = production_text_param(payload, "decision");
  if (!decision || (*decision != "continue" && *decision != "rollback")) return Err(production_invalid_params());
  checked.decision = *decision;
  const bool rollback = *decision == "rollback";
  checked.decision_id = production_text_param(payload, "decisionId").value_or(std::string());
  // An id made of blanks alone counts as missing. The trimmed copy serves just this test; the id
  // is kept as it was sent.
  if (common::trim_white_space(checked.decision_id).empty()) {
    return Err(production_error("kiv.production.decision_id_required", "errors.production.decisionIdRequired",
                                "validation"));
  }
  checked.observed = observed_revision(payload);
  const auto task_id = production_required_text(payload, "taskId");
  if (!task_id) return Err(production_invalid_params());
  checked.original_task_id = *task_id;
  // Stays as it is for a rollback and for a plan that needs no risk decision; a choice taken from
  // the build record replaces it further down.
  checked.risk_choice_text = "not_required";

  KIV_TRY(orchestrator::StoredTask failed, read_existing_task(services, *task_id));
  // Only a change that ended badly can be recovered. A task that is still going or has succeeded
  // is refused here.
  if (failed.state != orchestrator::TaskState::Failed && failed.state != orchestrator::TaskState::Cancelled) {
    return Err(not_recoverable());
  }
  std::optional<RiskDecisionChoice> recorded_choice;
  if (auto record_id = named_build_record(failed)) {
    auto record = orchestrator::read_build_record(records_folder, *record_id);
    if (!record || record.value().plan_id.empty()) return Err(not_recoverable());
    checked.plan_id = record.value().plan_id;
    recorded_choice = record.value().risk_choice;
  } else {
    // Without a build record there is no snapshot to go back to, so a rollback ends here.
    if (rollback) return Err(not_recoverable());
    auto plan_id = production_required_text(payload, "planId");
    if (!plan_id) return Err(not_recoverable());
    checked.plan_id = *plan_id;
  }
  KIV_TRY(checked.binding, read_plan_binding(services, checked.plan_id, checked.observed, true));
  checked.plan_task_id = checked.binding.plan_task_id;

  if (rollback) {
    // The task and its record are read again after the plan checks, and the restore is built from
    // this second reading.
    KIV_TRY(orchestrator::StoredTask again, read_existing_task(services, *task_id));
    auto record_id = named_build_record(again);
    if (!record_id) return Err(not_recoverable());
    auto record = orchestrator::read_build_record(records_folder, *record_id);
    if (!record) return Err(not_recoverable());
    // The identity is computed from the project folder as it is now and must equal the recorded
    // one. Otherwise a snapshot could be put back into a different project that has come to stand
    // at the same path.
    auto identity = project_manager::compute_project_identity(common::path_from_utf8(checked.binding.project_root));
    if (!identity) {
      return Err(production_error("kiv.project.identity_invalid", "errors.project.identityInvalid", "validation"));
    }
    const orchestrator::BuildRecordV01& previous = record.value();
    if (!previous.project_identity || *previous.project_identity != identity.value() || !previous.snapshot) {
      return Err(not_recoverable());
    }
    const std::string snapshot_id = previous.snapshot->snapshot_id;
    // The id becomes a folder name in the path below, so it is validated before it is joined.
    if (!project_manager::validate_identifier_text(snapshot_id)) return Err(not_recoverable());
    std::error_code ec;
    const std::filesystem::path folder =
        common::path_from_utf8(checked.binding.project_root) / ".kiv" / "snapshots" / snapshot_id;
    // With the error code overload a folder that cannot be examined gives false and is refused,
    // instead of throwing out of the handler.
    if (!std::filesystem::is_directory(folder, ec)) return Err(not_recoverable());
    checked.target = MaterialChangeRollback{snapshot_id, std::move(record).value()};
    return checked;
  }

  KIV_TRY(ConfirmedMaterialPlan confirmed,
          confirm_plan(services, checked.plan_task_id, false, correlation_id));
  // A plan that needs a risk decision runs again under the choice its failed
  // change was made with; without a recorded choice it is not recovered.
  if (confirmed.plan.risk_decision_required) {
    // A recorded "cancel" or "not_required" does not permit another run, so only the two choices
    // that let a change proceed are accepted.
    if (!recorded_choice || (*recorded_choice != RiskDecisionChoice::SnapshotAndContinue &&
                             *recorded_choice != RiskDecisionChoice::Continue)) {
      return Err(not_recoverable());
    }
    confirmed.risk_choice = *recorded_choice;
    checked.risk_choice_text = std::string(orchestrator::to_string(*recorded_choice));
  }
  // Read once more just before the target is set: if the task names a record by now, that record
  // must belong to the same plan and project as the plan about to run.
  auto again = orchestrator::read_stored_task(*services.tasks.store, *task_id);
  if (!again) return Err(map_store_error_to_persistence_error(again.error()));
  if (!again.value()) return Err(not_recoverable());
  if (auto record_id = named_build_record(*again.value())) {
    auto record = orchestrator::read_build_record(records_folder, *record_id);
    if (!record || record.value().plan_id != confirmed.plan.plan_id ||
        record.value().project_id != confirmed.plan.project_id) {
      return Err(not_recoverable());
    }
  }
  checked.target = MaterialChangeExecute{std::move(confirmed)};
  return checked;
}

// Builds the parameters the command is accepted with. The keys are the same for confirm and
// recover; values that do not apply stay empty texts, and an unstated revision is null so that it
// differs from 0.
json::Value command_parameters(std::string_view command_id, const CheckedDecision& checked) {
  json::Value parameters = json::Value::object();
  parameters["commandId"] = std::string(command_id);
  parameters["planId"] = checked.plan_id;
  parameters["planTaskId"] = checked.plan_task_id;
  parameters["observedRevision"] = checked.observed ? json::Value(*checked.observed) : json::Value(nullptr);
  parameters["riskChoice"] = checked.risk_choice_text;
  parameters["rememberForSession"] = checked.remember;
  parameters["originalTaskId"] = checked.original_task_id;
  parameters["decision"] = checked.decision;
  parameters["decisionId"] = checked.decision_id;
  return parameters;
}

}  // namespace detail_material_change

Result<orchestrator::RiskDecisionChoice, std::string> parse_risk_decision_choice(const json::Value& value) {
  if (!value.is_string() && !value.is_object()) return Err(std::string("invalid type: expected a string"));
  if (value.is_object()) {
    // The size is tested first because an empty object has no first member to look at. {"cancel":
    // null} is read as "cancel", while {} and {"cancel": 1} are refused.
    if (value.size() != 1 || !value.begin().value().is_null()) {
      return Err(std::string("expected a single variant name without content"));
    }
    // The key is a string, so this call goes one level deep and no further.
    return parse_risk_decision_choice(json::Value(value.begin().key()));
  }
  const std::string& text = value.get_ref<const std::string&>();
  using orchestrator::RiskDecisionChoice;
  // Compares with the exact text of each choice, so "Cancel" with a capital is refused. A new
  // choice has to be added to this list and to the message below.
  for (RiskDecisionChoice choice : {RiskDecisionChoice::SnapshotAndContinue, RiskDecisionChoice::Continue,
                                    RiskDecisionChoice::Cancel, RiskDecisionChoice::NotRequired}) {
    if (orchestrator::to_string(choice) == text) return choice;
  }
  return Err("unknown variant `" + text +
             "`, expected one of `snapshot_and_continue`, `continue`, `cancel`, `not_required`");
}

ProductionAnswer handle_material_change_decision(const ProductionRouteServices& services, std::shared_ptr<ProductionJobsService> service,
                                                 const json::Value& payload, std::string_view request_id,
                                                 std::string_view correlation_id, std::string_view command_id,
                                                 bool recovery) {
  using namespace detail_material_change;
  KIV_TRY(CheckedDecision checked, recovery ? check_recovery(services, payload, correlation_id,
                                                             service->build_records_folder)
                                            : check_confirmation(services, payload, correlation_id));
  const json::Value parameters = command_parameters(command_id, checked);
  ProductionCommandOutcome accepted =
      accept_production_command(services, recovery ? "production.recover" : "production.confirmPlan", command_id,
                                parameters, request_id, correlation_id);
  if (auto* refused = std::get_if<ProductionError>(&accepted)) return Err(std::move(*refused));
  // The command already has an answer, so it is returned as it stands and no second thread is
  // started.
  if (auto* ready = std::get_if<ProductionCommandReady>(&accepted)) return std::move(ready->envelope);
  const std::string task_id = std::get<ProductionCommandNew>(accepted).task_id;

  // The map and the request share this one flag, so raising it through the map reaches the running
  // change.
  auto flag = std::make_shared<std::atomic<bool>>(checked.raise_cancel);
  {
    // Entered before the thread starts, because the thread removes both entries at its end.
    // Entered later, they could follow the removal of a very quick change and stay behind for
    // good.
    common::CheckedLock lock(service->running_mutex, "running poisoned");
    service->running.insert(task_id);
    service->cancellation_flags[task_id] = flag;
  }
  MaterialChangeRequest request;
  request.project_root = checked.binding.project_root;
  request.instance_id = services.instance_id;
  request.task_id = task_id;
  request.correlation_id = std::string(correlation_id);
  request.source_folder = checked.binding.source_folder;
  request.artifact_output_root = checked.binding.artifact_output_root;
  request.decision_id = recovery ? checked.decision_id : std::string();
  request.target = std::move(checked.target);
  request.task_store = services.tasks.store;
  // Shared ownership keeps the service alive for the detached thread, which uses its mutexes and
  // event list after this handler has returned.
  request.host = service;
  request.pipeline = service->pipeline;
  request.cancel_flag = flag;
  request.recovery = recovery;
  request.clock = services.tasks.clock;
  if (recovery) {
    std::shared_ptr<MaterialChangePipeline> pipeline = service->pipeline;
    const std::string inspector_correlation(correlation_id);
    // Read from the request, since the target has already been moved out of `checked`.
    const auto* execute = std::get_if<MaterialChangeExecute>(&request.target);
    const std::string project_id = execute ? execute->plan.plan.project_id
                                           : std::get<MaterialChangeRollback>(request.target).previous.project_id;
    // The lambda runs later on the change thread, so it captures its own copies; the correlation
    // id arrives as a view whose text may be gone by then.
    request.inspector = [pipeline, inspector_correlation,
                         project_id](const project_manager::ProjectInspectRequest& inspected)
        -> Result<std::string, orchestrator::AppErrorV1> {
      return pipeline->read_project_fingerprint(unity_bridge::MaterialProjectRef{project_id, common::path_from_utf8(inspected.project_path)},
                                                inspector_correlation);
    };
  }
  request.started_at = services.tasks.clock->format_now_rfc3339_millis();
  // The thread constructor throws when the system cannot start a thread. The task is already
  // recorded and marked as running by then, with nothing to complete it, so the process stops
  // instead of answering.
  try {
    std::thread(execute_material_change_plan, std::move(request)).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  // Does not wait for the change, which may still be running or may have finished when this answer
  // is built.
  return production_task_answer(services, task_id, request_id);
}

}  // namespace kiv::provider_host
