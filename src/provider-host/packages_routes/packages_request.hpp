// What every route of the "packages." family receives from the router, and
// the steps the routes share: the error answers, the packages-context and
// project checks, and the acceptance of a command's task.
#pragma once

#include <optional>
#include <string>

#include <memory>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "project-manager/packages_backend/packages_backend.hpp"
#include "project-manager/vpm_backend/vpm_errors.hpp"
#include "provider-host/packages_routes/packages_context.hpp"

namespace kiv::provider_host {

struct PackagesRequest {
  // Present: the router answers "kiv.packages.unavailable" before any
  // route is run without one.
  std::shared_ptr<project_manager::PackagesBackend> backend;
  PackagesContextPtr context;  // may be absent
  const json::Value& payload;  // only its "params" is read
  std::string_view method;
  std::string_view request_id;
  std::string_view correlation_id;
};

// The error envelope of `error`, without params.
json::Value packages_error_response(const PackagesRequest& request,
                                    const project_manager::RouteError& error);

// "kiv.packages.invalid_params" with params {"reason": reason} when there is
// a reason to tell (a path or a name that cannot be used), else without.
json::Value packages_invalid_params_response(const PackagesRequest& request, std::optional<std::string> reason);

// The error envelope of a failed backend query: its code, message key and
// category (rewritten for the previews), and those of its params that say
// what failed: "reason" (a project that is gone, a manifest that does not
// parse), "package" (the requested package that is missing or not
// installed) and "version" (a requested version text that is no version).
// Its other params are not passed on.
json::Value backend_error_response(const PackagesRequest& request,
                                   const orchestrator::AppErrorV1& error);

// Whether `project_path` is, byte for byte, the path of a project that a
// fresh inspection snapshot lists.
bool is_registered_project(const PackagesContext& context, std::string_view project_path);

// The answer to a command's acceptance: the success envelope holding the
// PackageCommandReceipt, the runtime's own refusal when its journal needs
// recovery, or "kiv.provider.persistence_failed" for any other reason.
json::Value respond_packages_operation_accepted(
    const Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1>& accepted,
    std::string_view operation, std::string_view version, std::string_view request_id,
    std::string_view correlation_id);

// Accepts `body` on the context's task runtime with the request's
// correlation id, no lane and no idempotency record, and answers as above
// with the request's method as the operation. The context must be present.
json::Value accept_package_command(const PackagesRequest& request, std::string_view version,
                                   orchestrator::TaskBody body);

}  // namespace kiv::provider_host
