#include "provider-host/packages_routes/packages_request.hpp"

#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/records/package_operation_records.hpp"

namespace kiv::provider_host {

json::Value packages_error_response(const PackagesRequest& request,
                                    const project_manager::RouteError& error) {
  return build_error_response_envelope(request.request_id, request.correlation_id, error.code,
                                       error.message_key, orchestrator::to_string(error.category),
                                       {});
}

json::Value packages_invalid_params_response(const PackagesRequest& request, std::optional<std::string> reason) {
  const project_manager::RouteError& error = project_manager::kPackagesInvalidParams;
  return build_error_response_envelope(request.request_id, request.correlation_id, error.code, error.message_key,
                                       orchestrator::to_string(error.category),
                                       reason ? reason_params(std::move(*reason)) : EnvelopeParams{});
}

json::Value backend_error_response(const PackagesRequest& request,
                                   const orchestrator::AppErrorV1& error) {
  const project_manager::RouteError route = project_manager::route_error_for_backend_record(request.method, error);
  EnvelopeParams params;
  if (error.params) {
    for (const char* key : {"reason", "package", "version"}) {
      const auto it = error.params->find(key);
      if (it != error.params->end() && std::holds_alternative<std::string>(it->second)) {
        params.emplace_back(key, it->second);
      }
    }
  }
  return build_error_response_envelope(request.request_id, request.correlation_id, route.code, route.message_key,
                                       orchestrator::to_string(route.category), std::move(params));
}

bool is_registered_project(const PackagesContext& context, std::string_view project_path) {
  if (!context.registered_project_paths) return false;
  for (const std::string& path : context.registered_project_paths()) {
    if (path == project_path) return true;
  }
  return false;
}

json::Value respond_packages_operation_accepted(
    const Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1>& accepted,
    std::string_view operation, std::string_view version, std::string_view request_id,
    std::string_view correlation_id) {
  if (!accepted) {
    if (auto answer = journal_recovery_response(request_id, correlation_id, accepted.error())) return std::move(*answer);
    const auto& error = project_manager::kProviderPersistenceFailed;
    return build_error_response_envelope(request_id, correlation_id, error.code,
                                         error.message_key,
                                         orchestrator::to_string(error.category), {});
  }
  return build_ok_response_envelope(
      request_id, json::to_value(PackageCommandReceipt{std::string(version), std::string(operation),
                                                       accepted->task_id,
                                                       std::string(correlation_id)}));
}

json::Value accept_package_command(const PackagesRequest& request, std::string_view version,
                                   orchestrator::TaskBody body) {
  // A context without a runtime cannot take the task: a failed acceptance.
  if (!request.context->task_runtime) {
    return packages_error_response(request, project_manager::kProviderPersistenceFailed);
  }
  orchestrator::TaskCommand command;
  command.correlation_id = std::string(request.correlation_id);
  command.body = std::move(body);
  auto accepted = orchestrator::accept_task_command(request.context->task_runtime, std::move(command));
  return respond_packages_operation_accepted(accepted, request.method, version,
                                             request.request_id, request.correlation_id);
}

}  // namespace kiv::provider_host
