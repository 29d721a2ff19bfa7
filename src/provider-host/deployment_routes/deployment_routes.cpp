/*
 * Checks deployment requests and hands them to the deployment service, either to plan or to accept
 * an execution. handle_deployment_request is the way in: it checks the envelope and the service
 * before it calls a handler, and the handlers rely on both. Planning answers with the plan itself.
 * Execution takes the intent again with the confirmed digest and a command id, and answers with
 * the id of the accepted task, not with the deployment's outcome.
 */
#include "provider-host/deployment_routes/deployment_routes.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "project-manager/deployment/deployment_service.hpp"
#include "provider-host/params/deployment_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/play_routes/play_route_checks.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_deployment_routes {

// Answers both an envelope of the wrong form and params that cannot be read as the method's type.
constexpr std::string_view kInvalidIntent = "kiv.deployment.invalid_intent";

// All errors built here share one message key, so code and category alone tell them apart.
json::Value deployment_error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                             std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, code, project_manager::kDeploymentMessageKey,
                                       category, {});
}

// The member list is exact: a missing or an additional member refuses the request. Only the
// command form has a commandId, so a plan request that carries one does not fit. Of params just
// the presence is checked; its content is left to the handler's codec.
bool envelope_fits(const json::Value& payload, bool plan) {
  const bool members =
      plan ? has_exactly_members(payload, {"contractVersion", "requestId", "correlationId", "kind", "method", "params"})
           : has_exactly_members(payload, {"contractVersion", "requestId", "correlationId", "kind", "method",
                                           "commandId", "params"});
  return members && member_is_text(payload, "kind", plan ? "query" : "command") &&
         member_is_non_empty_text(payload, "requestId") && member_is_non_empty_text(payload, "correlationId");
}

// Passes the runtime's error on whole. deployment_error would replace its message key and leave
// out the error's other fields.
json::Value acceptance_error(std::string_view request_id, const orchestrator::AppErrorV1& error) {
  json::Value envelope = json::Value::object();
  envelope["contractVersion"] = "0.1";
  envelope["requestId"] = std::string(request_id);
  envelope["ok"] = false;
  envelope["error"] = json::to_value(error);
  return envelope;
}

json::Value plan_deployment(project_manager::DeploymentService& service, const MethodCall& call) {
  // Indexing relies on envelope_fits, which has already required a "params" member.
  auto params = json::from_value<deployment::PlanParams>(call.payload["params"]);
  if (!params) return deployment_error(call.request_id, call.correlation_id, kInvalidIntent, "validation");
  auto planned = project_manager::plan_deployment_for_intent(service, params->intent);
  // The planner's error is itself the code to answer with, so it is passed on unchanged.
  if (!planned) return deployment_error(call.request_id, call.correlation_id, planned.error(), "validation");
  json::Value value = json::Value::object();
  value["deploymentPlan"] = json::to_value(*planned);
  return build_ok_response_envelope(call.request_id, std::move(value));
}

json::Value execute_deployment(project_manager::DeploymentService& service, const MethodCall& call) {
  const std::string_view request_id = call.request_id;
  const std::string_view correlation_id = call.correlation_id;
  auto params = json::from_value<deployment::ExecuteParams>(call.payload["params"]);
  if (!params) return deployment_error(request_id, correlation_id, kInvalidIntent, "validation");
  const auto command_id = request_command_id(call.payload);
  // A missing command id and one of the wrong form get the same answer, before the service is
  // asked to accept anything.
  if (!command_id || !project_manager::is_deployment_command_id(*command_id)) {
    return deployment_error(request_id, correlation_id, "kiv.deployment.invalid_confirmation", "validation");
  }
  // The digest the caller confirmed goes to the service along with the intent; this route does not
  // compare it with a plan itself.
  auto accepted = project_manager::accept_deployment_execution(
      service, params->intent, params->confirmed_digest, *command_id, correlation_id);
  if (!accepted) return acceptance_error(request_id, accepted.error());

  // The correlation id the runtime stored with the task: an idempotent replay
  // answers the first request's task.
  std::string task_correlation(correlation_id);
  // If the snapshot cannot be read, this request's own correlation id stands. The task is already
  // accepted by then, so the answer remains a success.
  if (auto snapshot = orchestrator::read_task_snapshot(*service.runtime, accepted->task_id)) {
    task_correlation = snapshot->correlation_id;
  }
  json::Value value = json::Value::object();
  value["schemaVersion"] = std::string(orchestrator::kDeploymentPlanSchemaVersion);
  value["operation"] = std::string(project_manager::kExecuteDeploymentMethod);
  value["correlationId"] = task_correlation;
  value["taskId"] = accepted->task_id;
  return build_ok_response_envelope(request_id, std::move(value));
}

// The kind also decides which envelope form a request must have: a Query row is checked without a
// commandId, a Command row with one.
constexpr DeploymentMethodRow kDeploymentMethods[] = {
    {"environment.planDeployment", MethodKind::Query, HostService::Deployment, "environment.planDeployment",
     plan_deployment},
    {"environment.executeDeployment", MethodKind::Command, HostService::Deployment, "environment.executeDeployment",
     execute_deployment},
};

}  // namespace detail_deployment_routes

namespace dr = detail_deployment_routes;

// The span refers to a constant table that lives as long as the program, so callers may keep it.
std::span<const DeploymentMethodRow> deployment_method_table() { return dr::kDeploymentMethods; }

json::Value handle_deployment_request(const std::shared_ptr<project_manager::DeploymentService>& service,
                                      std::string_view request_id, std::string_view correlation_id,
                                      std::string_view method, const json::Value& payload) {
  const DeploymentMethodRow* row = find_method_row(deployment_method_table(), method);
  // A name outside the table is checked, and then answered, as an execution.
  const bool plan = row != nullptr && row->kind == MethodKind::Query;
  // The envelope is checked before the service, so a malformed request is answered as invalid even
  // while no service is there.
  if (!dr::envelope_fits(payload, plan)) return dr::deployment_error(request_id, correlation_id, dr::kInvalidIntent, "validation");
  if (!service) {
    return dr::deployment_error(request_id, correlation_id, "kiv.deployment.unavailable", "unavailable");
  }
  const auto handle = row != nullptr ? row->handle : dr::execute_deployment;
  return handle(*service, method_call(method, payload, request_id, correlation_id));
}

}  // namespace kiv::provider_host
