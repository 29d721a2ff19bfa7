#include "provider-host/packages_routes/packages_router.hpp"

#include <array>
#include <utility>

#include "common/path_text.hpp"
#include "provider-host/packages_routes/package_commands.hpp"
#include "provider-host/packages_routes/package_params.hpp"
#include "provider-host/packages_routes/package_queries.hpp"
#include "provider-host/packages_routes/package_task_bodies.hpp"

namespace kiv::provider_host {

namespace {

using project_manager::kPackagesInvalidParams;
using project_manager::kPackagesUnavailable;
using project_manager::kProjectNotFound;
using project_manager::kProviderUnknownMethod;
using project_manager::kVpmCapabilityMissing;

json::Value handle_remove_repo(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto texts = read_text_params(request.payload, {"repoId"});
  if (!texts) return packages_error_response(request, kPackagesInvalidParams);
  if (!request.backend->repository_set_capabilities().remove) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(request, "0.4",
                                make_remove_repo_body(request.backend, std::move((*texts)[0])));
}

json::Value handle_register_local_package(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto texts = read_text_params(request.payload, {"packageRoot"});
  if (!texts || !common::is_absolute_path_text((*texts)[0])) return packages_error_response(request, kPackagesInvalidParams);
  if (!request.backend->supports_register()) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(
      request, "0.3", make_register_local_package_body(request.backend, std::move((*texts)[0])));
}

json::Value handle_apply_remove(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto params = read_remove_params(request.payload, true);
  if (!params) return packages_error_response(request, kPackagesInvalidParams);
  if (!is_registered_project(*request.context, params->project_path)) {
    return packages_error_response(request, kProjectNotFound);
  }
  if (!request.backend->project_capabilities().remove) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(request, "0.1",
                                make_apply_remove_body(request.backend, std::move(*params)));
}

json::Value handle_apply_install(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto params = read_install_params(request.payload, true);
  if (!params) return packages_error_response(request, kPackagesInvalidParams);
  if (!is_registered_project(*request.context, params->project_path)) {
    return packages_error_response(request, kProjectNotFound);
  }
  if (!request.backend->project_capabilities().install) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(request, "0.2",
                                make_apply_install_body(request.backend, std::move(*params)));
}

using Route = json::Value (*)(const PackagesRequest&);

constexpr std::array<std::pair<std::string_view, Route>, 17> kRoutes = {{
    {"packages.listRepos", &handle_list_repos},
    {"packages.listInstalled", &handle_list_installed},
    {"packages.packageCatalog", &handle_package_catalog},
    {"packages.repoCatalog", &handle_repo_catalog},
    {"packages.listTemplates", &handle_list_templates},
    {"packages.previewInstall", &handle_preview_install},
    {"packages.previewRemove", &handle_preview_remove},
    {"packages.applyInstall", &handle_apply_install},
    {"packages.applyRemove", &handle_apply_remove},
    {"packages.removeRepo", &handle_remove_repo},
    {"packages.registerLocalPackage", &handle_register_local_package},
    {"packages.enableRepo", &handle_enable_repo},
    {"packages.disableRepo", &handle_disable_repo},
    {"packages.refreshRepo", &handle_refresh_repo},
    {"packages.addRemoteRepo", &handle_add_remote_repo},
    {"packages.addLocalRepo", &handle_add_local_repo},
    {"packages.createProject", &handle_create_project},
}};

}  // namespace

DispatchOutcome handle_packages_methods(
    const std::shared_ptr<project_manager::PackagesBackend>& backend,
    const PackagesContextPtr& context, const json::Value& payload, std::string_view method,
    std::string_view request_id, std::string_view correlation_id) {
  const PackagesRequest request{backend, context, payload, method, request_id, correlation_id};
  if (!backend) return DispatchOutcome::response(packages_error_response(request, kPackagesUnavailable));
  for (const auto& [name, route] : kRoutes) {
    if (name == method) return DispatchOutcome::response(route(request));
  }
  return DispatchOutcome::response(packages_error_response(request, kProviderUnknownMethod));
}

}  // namespace kiv::provider_host
