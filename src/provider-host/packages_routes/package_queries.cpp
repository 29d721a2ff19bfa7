#include "provider-host/packages_routes/package_queries.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/packages_routes/package_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/records/package_operation_records.hpp"

namespace kiv::provider_host {

namespace {

using project_manager::kPackagesInvalidParams;
using project_manager::kPackagesUnavailable;
using project_manager::kProjectNotFound;
using project_manager::kVpmCapabilityMissing;
using project_manager::PackageProject;

json::Value answer(const PackagesRequest& request, std::string_view version, json::Value document) {
  return build_ok_response_envelope(
      request.request_id, json::to_value(PackageOperationResult{
                              std::string(version), std::string(request.method), std::move(document)}));
}

template <class T>
json::Value array_of(const std::vector<T>& records) {
  json::Value out = json::Value::array();
  for (const T& record : records) out.push_back(json::to_value(record));
  return out;
}

// {"repos": [...], "schemaVersion": tag}.
template <class T>
json::Value repos_document(const std::vector<T>& repos, std::string_view tag) {
  json::Value document = json::Value::object();
  document["repos"] = array_of(repos);
  document["schemaVersion"] = std::string(tag);
  return document;
}

// A record's fields with "schemaVersion" appended.
template <class T>
json::Value tagged(const T& record, std::string_view tag) {
  json::Value document = json::to_value(record);
  document["schemaVersion"] = std::string(tag);
  return document;
}

// The preview's six fields, then "schemaVersion", "kind": "plan" and the
// request's "projectPath".
json::Value plan_document(const project_manager::ChangePreviewV1& preview, std::string_view tag,
                          const std::string& project_path) {
  json::Value document = json::to_value(preview);
  document["schemaVersion"] = std::string(tag);
  document["kind"] = "plan";
  document["projectPath"] = project_path;
  return document;
}

}  // namespace

json::Value handle_list_repos(const PackagesRequest& request) {
  if (!has_empty_params(request.payload)) {
    return packages_error_response(request, kPackagesInvalidParams);
  }
  auto& backend = *request.backend;
  if (!backend.supports_queries()) return packages_error_response(request, kVpmCapabilityMissing);
  if (backend.supports_repo_listing_v2()) {
    auto repos = backend.list_repos_v2();
    if (!repos) return backend_error_response(request, repos.error());
    return answer(request, "0.1", repos_document(*repos, "kiv.packages-repos/v0.2"));
  }
  auto repos = backend.list_repos();
  if (!repos) return backend_error_response(request, repos.error());
  return answer(request, "0.1", repos_document(*repos, "kiv.packages-repos/v0.1"));
}

json::Value handle_list_installed(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto texts = read_text_params(request.payload, {"projectPath"});
  auto path_fault = payload_path_param_fault(request.payload, "projectPath");
  if (!texts || path_fault) return packages_invalid_params_response(request, std::move(path_fault));
  const std::string& project_path = (*texts)[0];
  if (!is_registered_project(*request.context, project_path)) {
    return packages_error_response(request, kProjectNotFound);
  }
  auto& backend = *request.backend;
  if (!backend.project_capabilities().list_installed) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  const PackageProject project = PackageProject::from_text(project_path);
  if (backend.supports_installed_v2()) {
    auto listing = backend.list_installed_v2(project);
    if (!listing) return backend_error_response(request, listing.error());
    json::Value document = json::to_value(*listing);
    document["projectPath"] = project_path;
    document["schemaVersion"] = "kiv.packages-installed/v0.2";
    return answer(request, "0.1", std::move(document));
  }
  auto packages = backend.list_installed(project);
  if (!packages) return backend_error_response(request, packages.error());
  json::Value document = json::Value::object();
  document["projectPath"] = project_path;
  document["packages"] = array_of(*packages);
  document["schemaVersion"] = "kiv.packages-installed/v0.1";
  return answer(request, "0.1", std::move(document));
}

json::Value handle_package_catalog(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto texts = read_text_params(request.payload, {"projectPath", "packageId"});
  auto path_fault = payload_path_param_fault(request.payload, "projectPath");
  if (!texts || path_fault) return packages_invalid_params_response(request, std::move(path_fault));
  if (!is_registered_project(*request.context, (*texts)[0])) {
    return packages_error_response(request, kProjectNotFound);
  }
  auto& backend = *request.backend;
  if (!backend.supports_queries()) return packages_error_response(request, kVpmCapabilityMissing);
  const PackageProject project = PackageProject::from_text((*texts)[0]);
  const std::string& package_id = (*texts)[1];
  if (backend.supports_catalog_v2()) {
    auto catalog = backend.package_catalog_v2(project, package_id);
    if (!catalog) return backend_error_response(request, catalog.error());
    return answer(request, "0.1", tagged(*catalog, "kiv.packages-catalog/v0.2"));
  }
  auto catalog = backend.package_catalog(project, package_id);
  if (!catalog) return backend_error_response(request, catalog.error());
  return answer(request, "0.1", tagged(*catalog, "kiv.packages-catalog/v0.1"));
}

json::Value handle_repo_catalog(const PackagesRequest& request) {
  auto params = read_repo_catalog_params(request.payload);
  if (!params) return packages_error_response(request, kPackagesInvalidParams);
  auto& backend = *request.backend;
  if (!backend.supports_repo_catalog()) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  auto catalog = backend.repo_catalog(params->repo_id, params->package_ids);
  if (!catalog) return backend_error_response(request, catalog.error());
  return answer(request, "0.1", tagged(*catalog, "kiv.packages-repo-catalog/v0.1"));
}

json::Value handle_list_templates(const PackagesRequest& request) {
  if (!has_empty_params(request.payload)) {
    return packages_error_response(request, kPackagesInvalidParams);
  }
  auto& backend = *request.backend;
  if (!backend.supports_templates()) return packages_error_response(request, kVpmCapabilityMissing);
  auto templates = backend.list_templates();
  if (!templates) return backend_error_response(request, templates.error());
  json::Value document = json::Value::object();
  document["schemaVersion"] = "kiv.packages-templates/v0.1";
  document["templates"] = array_of(*templates);
  return answer(request, "0.1", std::move(document));
}

json::Value handle_preview_install(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto params = read_install_params(request.payload, false);
  if (!params) return packages_invalid_params_response(request, payload_path_param_fault(request.payload, "projectPath"));
  if (!is_registered_project(*request.context, params->project_path)) {
    return packages_error_response(request, kProjectNotFound);
  }
  auto& backend = *request.backend;
  if (!backend.project_capabilities().install) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  auto preview =
      backend.preview_install(PackageProject::from_text(params->project_path), params->packages);
  if (!preview) return backend_error_response(request, preview.error());
  return answer(request, "0.2",
                plan_document(*preview, "kiv.packages-ops/v0.2", params->project_path));
}

json::Value handle_preview_remove(const PackagesRequest& request) {
  if (!request.context) return packages_error_response(request, kPackagesUnavailable);
  auto params = read_remove_params(request.payload, false);
  if (!params) return packages_invalid_params_response(request, payload_path_param_fault(request.payload, "projectPath"));
  if (!is_registered_project(*request.context, params->project_path)) {
    return packages_error_response(request, kProjectNotFound);
  }
  auto& backend = *request.backend;
  if (!backend.project_capabilities().remove) {
    return packages_error_response(request, kVpmCapabilityMissing);
  }
  auto preview =
      backend.preview_remove(PackageProject::from_text(params->project_path), params->package_ids);
  if (!preview) return backend_error_response(request, preview.error());
  return answer(request, "0.1",
                plan_document(*preview, "kiv.packages-ops/v0.1", params->project_path));
}

}  // namespace kiv::provider_host
