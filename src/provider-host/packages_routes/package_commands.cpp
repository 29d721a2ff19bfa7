#include "provider-host/packages_routes/package_commands.hpp"

#include "provider-host/params/path_params.hpp"
#include "provider-host/packages_routes/package_params.hpp"
#include "provider-host/packages_routes/package_task_bodies.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

using project_manager::kPackagesInvalidParams;
using project_manager::kPackagesUnavailable;
using project_manager::kVpmCapabilityMissing;

using MakeRepoBody = orchestrator::TaskBody (*)(PackagesBackendPtr, std::string);
using LifecycleFlag = bool project_manager::RepositoryLifecycleCapabilities::*;
using RepoSetFlag = bool project_manager::RepositorySetCapabilities::*;

json::Value repo_lifecycle_command(const PackagesRequest& request, LifecycleFlag flag,
                                   MakeRepoBody make_body) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto texts = read_text_params(request.payload, {"repoId"});
  if (!texts) return packages_error_response(request, kPackagesInvalidParams);
  if (!(request.backend->repository_lifecycle_capabilities().*flag)) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(request, "0.6", make_body(request.backend, std::move((*texts)[0])));
}

using MakeAddBody = orchestrator::TaskBody (*)(PackagesBackendPtr, std::string, std::string);

json::Value add_repo_command(const PackagesRequest& request, const char* location_key,
                             RepoSetFlag flag, MakeAddBody make_body) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto texts = read_text_params(request.payload, {location_key, "name"});
  // A local repository's listing file is named by a path; an empty URL or
  // name is refused here, every other fault of theirs by the task.
  auto fault = std::string_view(location_key) == "path" ? payload_path_param_fault(request.payload, location_key)
                                                        : payload_empty_text_fault(request.payload, location_key);
  if (!texts && !fault) fault = payload_empty_text_fault(request.payload, "name");
  if (!texts || fault) return packages_invalid_params_response(request, std::move(fault));
  if (!(request.backend->repository_set_capabilities().*flag)) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(
      request, "0.4",
      make_body(request.backend, std::move((*texts)[0]), std::move((*texts)[1])));
}

}  // namespace

json::Value handle_enable_repo(const PackagesRequest& request) {
  return repo_lifecycle_command(request, &project_manager::RepositoryLifecycleCapabilities::enable,
                                &make_enable_repo_body);
}

json::Value handle_disable_repo(const PackagesRequest& request) {
  return repo_lifecycle_command(request, &project_manager::RepositoryLifecycleCapabilities::disable,
                                &make_disable_repo_body);
}

json::Value handle_refresh_repo(const PackagesRequest& request) {
  return repo_lifecycle_command(request, &project_manager::RepositoryLifecycleCapabilities::refresh,
                                &make_refresh_repo_body);
}

json::Value handle_add_local_repo(const PackagesRequest& request) {
  return add_repo_command(request, "path", &project_manager::RepositorySetCapabilities::add_local,
                          &make_add_local_repo_body);
}

json::Value handle_add_remote_repo(const PackagesRequest& request) {
  return add_repo_command(request, "url", &project_manager::RepositorySetCapabilities::add_remote,
                          &make_add_remote_repo_body);
}

json::Value handle_create_project(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto params = read_create_project_params(request.payload);
  if (!params) return packages_invalid_params_response(request, create_project_params_fault(request.payload));
  // What the parameters themselves show is refused at once, with its reason,
  // before a task exists: a name no folder can have, a parent that is no
  // absolute path. A name that is taken shows only on the disk: the task
  // reports it as such.
  if (auto refusal = create_project_params_refusal(*params)) {
    return packages_invalid_params_response(request, std::move(refusal));
  }
  if (!request.backend->project_capabilities().create_project) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(
      request, "0.5",
      make_create_project_body(request.backend, std::move(params->parent), std::move(params->name),
                               std::move(params->template_id)));
}

}  // namespace kiv::provider_host
