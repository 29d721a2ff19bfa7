/*
 * Turns a plan, job or record request into one response envelope. The family's entry point looks
 * the method name up in its table, packs the request into a `MethodCall` and calls the row's
 * handler, which reads everything it needs from the `PlanService` passed in. Store reads answer in
 * two layers: a failed result is an internal error, while a successful but empty one means the id
 * was not found. Approval finishes within the call, but job execution is handed to the task
 * runtime and the response carries just its task id.
 */
#include "provider-host/plan_routes/plan_routes.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "provider-host/params/plan_params.hpp"
#include "provider-host/plan_routes/list_queries.hpp"
#include "provider-host/plan_routes/plan_execution.hpp"
#include "provider-host/plan_routes/route_helpers.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_plan_routes {

// The last argument is left empty, so these envelopes carry no text from the store, only the code,
// the key and the category.
json::Value error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                  std::string_view key, std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, code, key, category, {});
}

// The pointer leads into `request` and is valid only while that lives. A "params" member that is
// JSON null still counts as present and goes on to the record's reader.
const json::Value* params_of(const json::Value& request) {
  if (!request.is_object()) return nullptr;
  auto it = request.find("params");
  return it == request.end() ? nullptr : &*it;
}

// The request's params read as the record `Params`; none when they are
// absent or the record's reader refuses them.
template <class Params>
std::optional<Params> params_record(const json::Value& request) {
  const json::Value* params = params_of(request);
  if (!params) return std::nullopt;
  auto read = json::from_value<Params>(*params);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// The plan id of the params, when it is a non-empty text.
std::optional<std::string> plan_id_param(const json::Value& request) {
  // Absent params, params the reader refuses and an empty id all end as nullopt, so the handlers
  // give one invalid-params answer for the three cases.
  auto params = params_record<plan::PlanIdParams>(request);
  if (!params || params->plan_id.empty()) return std::nullopt;
  return std::move(params->plan_id);
}

// The build id of the params, when it is a non-empty text.
std::optional<std::string> build_id_param(const json::Value& request) {
  auto params = params_record<plan::BuildIdParams>(request);
  if (!params || params->build_id.empty()) return std::nullopt;
  return std::move(params->build_id);
}

}  // namespace detail_plan_routes

// Gives an `AppErrorV1` with the failure text, for callers that end in an error value rather than
// an envelope. It stays outside the detail namespace because the header declares it.
orchestrator::AppErrorV1 plan_store_failed_error(std::string_view correlation_id, std::string detail) {
  return orchestrator::app_error_with_param(
      orchestrator::new_app_error("kiv.plan.store_failed", orchestrator::ErrorCategory::Internal,
                                  "errors.plan.storeFailed", std::string(correlation_id)),
      "detail", orchestrator::ParamValue(std::move(detail)));
}

namespace detail_plan_routes {

// Uses the same code and key as `plan_store_failed_error`, but as a finished envelope and without
// the "detail" text.
json::Value plan_store_failed(const MethodCall& call) {
  return error(call.request_id, call.correlation_id, "kiv.plan.store_failed", "errors.plan.storeFailed", "internal");
}

json::Value plan_invalid(const MethodCall& call) {
  return error(call.request_id, call.correlation_id, "kiv.plan.invalid_params", "errors.plan.invalidParams",
               "validation");
}

// `call.payload` is the whole request, not its params: the param readers look up "params" in it
// themselves.
json::Value list_plans(const PlanService& service, const MethodCall& call) {
  return list_plan_summaries(*service.plans, call.payload, call.request_id, call.correlation_id);
}

json::Value get_plan(const PlanService& service, const MethodCall& call) {
  auto plan_id = plan_id_param(call.payload);
  if (!plan_id) return plan_invalid(call);
  auto plan = orchestrator::read_approved_plan(*service.plans, *plan_id);
  // Test the result before the optional inside it: `!plan` means the read failed, `!*plan` means
  // the read worked and no plan has this id.
  if (!plan) return plan_store_failed(call);
  if (!*plan) {
    return error(call.request_id, call.correlation_id, "kiv.plan.not_found", "errors.plan.notFound", "validation");
  }
  json::Value value = json::Value::object();
  value["planId"] = *plan_id;
  auto status = (*plan)->is_object() ? (*plan)->find("status") : (*plan)->end();
  // A document that is not an object, or has no "status", gives a null "planStatus" instead of an
  // error. The status is copied here because the iterator points into the document that the next
  // statement moves away.
  value["planStatus"] = (*plan)->is_object() && status != (*plan)->end() ? *status : json::Value(nullptr);
  value["planDocument"] = std::move(**plan);
  return build_ok_response_envelope(call.request_id, std::move(value));
}

json::Value approve_plan(const PlanService& service, const MethodCall& call) {
  auto plan_id = plan_id_param(call.payload);
  if (!plan_id) return plan_invalid(call);
  auto approved = orchestrator::approve_plan(*service.plans, *plan_id);
  if (!approved) {
    // Only `InvalidInput` is answered as a conflict about the plan itself; any other kind of store
    // error falls through to the internal failure below.
    if (approved.error().kind == orchestrator::RecordStoreError::Kind::InvalidInput) {
      return error(call.request_id, call.correlation_id, "kiv.plan.not_approvable", "errors.plan.notApprovable",
                   "conflict");
    }
    return plan_store_failed(call);
  }
  json::Value value = json::Value::object();
  value["planId"] = *plan_id;
  // Written as a constant, not read back: this point is reached only when the store reported the
  // approval as done.
  value["planStatus"] = "approved";
  return build_ok_response_envelope(call.request_id, std::move(value));
}

// Without the task runtime "job.execute" answers the family's
// "unavailable" error.
json::Value execute_job(const PlanService& service, const MethodCall& call) {
  // Checked before the params, so without a runtime even a request with a bad plan id is answered
  // "unavailable".
  if (!service.task_runtime) return job_unavailable_error_response(call.request_id, call.correlation_id);
  auto plan_id = plan_id_param(call.payload);
  if (!plan_id) return plan_invalid(call);
  // The values are matched by position, so their order must follow the members of
  // `PlanExecutionInputs`. Several neighbours share a type: swapping the plan id and the
  // correlation id, for example, would still compile. The stores and the bridge runner are shared
  // pointers, so the copies keep them alive for the task.
  PlanExecutionInputs inputs{*plan_id,
                             call.correlation_id,
                             service.project_path,
                             service.editor,
                             service.recipes,
                             service.plans,
                             service.build_records,
                             service.production_evidence_folder,
                             service.bridge_runner,
                             service.provider_instance_id};
  orchestrator::TaskCommand command;
  command.correlation_id = call.correlation_id;
  // The body owns its inputs and must not capture `call` or `service` by reference, since this
  // handler returns without waiting for the run. A failed run becomes the task's outcome and does
  // not show in this response.
  command.body = [inputs = std::move(inputs)](orchestrator::TaskContext&) -> orchestrator::TaskBodyOutcome {
    auto outcome = run_plan_execution_task(inputs);
    if (!outcome) return Err(std::move(outcome).error());
    return std::optional<json::Value>(std::move(outcome).value());
  };
  auto accepted = orchestrator::accept_task_command(service.task_runtime, std::move(command));
  if (!accepted) {
    // Some acceptance errors have a recovery answer of their own, which goes out unchanged; the
    // rest become the plan store failure.
    if (auto answer = journal_recovery_response(call.request_id, call.correlation_id, accepted.error())) {
      return std::move(*answer);
    }
    return plan_store_failed(call);
  }
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.5";
  value["operation"] = "job.execute";
  // The build id is not part of this answer; it comes with the task's result value once the run
  // has stored its record.
  value["taskId"] = accepted->task_id;
  value["correlationId"] = call.correlation_id;
  return build_ok_response_envelope(call.request_id, std::move(value));
}

json::Value list_records(const PlanService& service, const MethodCall& call) {
  return list_build_summaries(*service.build_records, call.payload, call.request_id, call.correlation_id);
}

json::Value get_record(const PlanService& service, const MethodCall& call) {
  auto build_id = build_id_param(call.payload);
  // This family answers with "kiv.record." codes, so the plan helpers for invalid params and store
  // failures don't fit here.
  if (!build_id) {
    return error(call.request_id, call.correlation_id, "kiv.record.invalid_params", "errors.record.invalidParams",
                 "validation");
  }
  auto record = orchestrator::read_plan_build_record(*service.build_records, *build_id);
  if (!record) {
    return error(call.request_id, call.correlation_id, "kiv.record.store_failed", "errors.record.storeFailed",
                 "internal");
  }
  if (!*record) {
    return error(call.request_id, call.correlation_id, "kiv.record.not_found", "errors.record.notFound",
                 "validation");
  }
  json::Value value = json::Value::object();
  value["buildId"] = *build_id;
  value["recordDocument"] = std::move(**record);
  return build_ok_response_envelope(call.request_id, std::move(value));
}

// The name is the lookup key, so a new method needs only its handler and a row here. Approval is
// the one `Command` because it changes a stored plan; the other two only read.
constexpr PlanMethodRow kPlanMethods[] = {
    {"plan.list", MethodKind::Query, HostService::Plans, "", list_plans},
    {"plan.get", MethodKind::Query, HostService::Plans, "", get_plan},
    {"plan.approve", MethodKind::Command, HostService::Plans, "", approve_plan},
};

constexpr PlanMethodRow kJobMethods[] = {
    {"job.execute", MethodKind::Command, HostService::Plans, "", execute_job},
};

// Both rows are queries: build records are written by plan execution, not through this family.
constexpr PlanMethodRow kRecordMethods[] = {
    {"record.list", MethodKind::Query, HostService::Plans, "", list_records},
    {"record.get", MethodKind::Query, HostService::Plans, "", get_record},
};

}  // namespace detail_plan_routes

// The spans view constant arrays at namespace scope, so they stay valid for the whole run of the
// program.
std::span<const PlanMethodRow> plan_method_table() { return detail_plan_routes::kPlanMethods; }
std::span<const PlanMethodRow> job_method_table() { return detail_plan_routes::kJobMethods; }
std::span<const PlanMethodRow> record_method_table() { return detail_plan_routes::kRecordMethods; }

json::Value handle_plan_request(const PlanService& service, std::string_view method, const json::Value& request,
                                std::string_view request_id, std::string_view correlation_id) {
  // A name without a row gives null: "plan.delete", for example, ends as
  // "kiv.provider.unknown_method", where the job and record families answer "unavailable" instead.
  const PlanMethodRow* row = find_method_row(plan_method_table(), method);
  if (row == nullptr) {
    return detail_plan_routes::error(request_id, correlation_id, "kiv.provider.unknown_method",
                                     "errors.provider.unknownMethod", "validation");
  }
  return row->handle(service, method_call(method, request, request_id, correlation_id));
}

json::Value handle_job_request(const PlanService& service, std::string_view method, const json::Value& request,
                               std::string_view request_id, std::string_view correlation_id) {
  const PlanMethodRow* row = find_method_row(job_method_table(), method);
  // The same answer comes from `execute_job` when there is no task runtime, so a caller cannot
  // tell the two cases apart.
  if (row == nullptr) return job_unavailable_error_response(request_id, correlation_id);
  return row->handle(service, method_call(method, request, request_id, correlation_id));
}

json::Value handle_record_request(const PlanService& service, std::string_view method, const json::Value& request,
                                  std::string_view request_id, std::string_view correlation_id) {
  const PlanMethodRow* row = find_method_row(record_method_table(), method);
  if (row == nullptr) return record_unavailable_error_response(request_id, correlation_id);
  return row->handle(service, method_call(method, request, request_id, correlation_id));
}

}  // namespace kiv::provider_host
