#include "provider-host/packages_routes/packages_router.hpp"

#include <array>
#include <utility>

#include "provider-host/params/path_params.hpp"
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
  auto path_fault = payload_path_param_fault(request.payload, "packageRoot");
  if (!texts || path_fault) return packages_invalid_params_response(request, std::move(path_fault));
  if (!request.backend->supports_register()) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(
      request, "0.3", make_register_local_package_body(request.backend, std::move((*texts)[0])));
}

json::Value handle_apply_remove(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto params = read_remove_params(request.payload, true);
  if (!params) return packages_invalid_params_response(request, payload_path_param_fault(request.payload, "projectPath"));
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
  if (!params) return packages_invalid_params_response(request, payload_path_param_fault(request.payload, "projectPath"));
  if (!is_registered_project(*request.context, params->project_path)) {
    return packages_error_response(request, kProjectNotFound);
  }
  if (!request.backend->project_capabilities().install) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  return accept_package_command(request, "0.2",
                                make_apply_install_body(request.backend, std::move(*params)));
}

// The request as the package routes read it.
template <json::Value (*route)(const PackagesRequest&)>
json::Value packages_arm(const PackagesRouteServices& services, const MethodCall& call) {
  return route(PackagesRequest{services.backend, services.context, call.payload, call.method, call.request_id,
                               call.correlation_id});
}

constexpr auto kPackagesQuery = MethodKind::Query;
constexpr auto kPackagesCommand = MethodKind::Command;
using PS = HostService;

constexpr PackagesMethodRow kPackagesMethods[] = {
    {"packages.listRepos", kPackagesQuery, PS::PackagesQueries, "packages.listRepos", packages_arm<handle_list_repos>},
    {"packages.listInstalled", kPackagesQuery, PS::Packages, "packages.query", packages_arm<handle_list_installed>},
    {"packages.packageCatalog", kPackagesQuery, PS::PackagesQueries, "packages.packageCatalog",
     packages_arm<handle_package_catalog>},
    {"packages.repoCatalog", kPackagesQuery, PS::PackagesRepoCatalog, "packages.repoCatalogOps",
     packages_arm<handle_repo_catalog>},
    {"packages.listTemplates", kPackagesQuery, PS::PackagesTemplates, "packages.templatesOps",
     packages_arm<handle_list_templates>},
    {"packages.previewInstall", kPackagesQuery, PS::Packages, "packages.query",
     packages_arm<handle_preview_install>},
    {"packages.previewRemove", kPackagesQuery, PS::Packages, "packages.query", packages_arm<handle_preview_remove>},
    {"packages.applyInstall", kPackagesCommand, PS::PackagesInstall, "packages.installOps",
     packages_arm<handle_apply_install>},
    {"packages.applyRemove", kPackagesCommand, PS::PackagesRemove, "packages.removeOps",
     packages_arm<handle_apply_remove>},
    {"packages.removeRepo", kPackagesCommand, PS::PackagesRepoOps, "packages.repoOps",
     packages_arm<handle_remove_repo>},
    {"packages.registerLocalPackage", kPackagesCommand, PS::PackagesRegister, "packages.registerOps",
     packages_arm<handle_register_local_package>},
    {"packages.enableRepo", kPackagesCommand, PS::PackagesRepoOps, "packages.repoOps",
     packages_arm<handle_enable_repo>},
    {"packages.disableRepo", kPackagesCommand, PS::PackagesRepoOps, "packages.repoOps",
     packages_arm<handle_disable_repo>},
    {"packages.refreshRepo", kPackagesCommand, PS::PackagesRepoLifecycle, "packages.repoLifecycleOps",
     packages_arm<handle_refresh_repo>},
    {"packages.addRemoteRepo", kPackagesCommand, PS::PackagesRepoLifecycle, "packages.repoLifecycleOps",
     packages_arm<handle_add_remote_repo>},
    {"packages.addLocalRepo", kPackagesCommand, PS::PackagesRepoLifecycle, "packages.repoLifecycleOps",
     packages_arm<handle_add_local_repo>},
    {"packages.createProject", kPackagesCommand, PS::PackagesCreate, "packages.createOps",
     packages_arm<handle_create_project>},
};

}  // namespace

std::span<const PackagesMethodRow> packages_method_table() { return kPackagesMethods; }

DispatchOutcome handle_packages_methods(
    const std::shared_ptr<project_manager::PackagesBackend>& backend,
    const PackagesContextPtr& context, const json::Value& payload, std::string_view method,
    std::string_view request_id, std::string_view correlation_id) {
  const PackagesRequest request{backend, context, payload, method, request_id, correlation_id};
  if (!backend) return DispatchOutcome::response(packages_error_response(request, kPackagesUnavailable));
  const PackagesMethodRow* row = find_method_row(packages_method_table(), method);
  if (row == nullptr) return DispatchOutcome::response(packages_error_response(request, kProviderUnknownMethod));
  return DispatchOutcome::response(
      row->handle(PackagesRouteServices{backend, context}, method_call(method, payload, request_id, correlation_id)));
}

}  // namespace kiv::provider_host
