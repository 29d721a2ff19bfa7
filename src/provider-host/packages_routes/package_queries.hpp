// The package queries: answered at once from the package backend on the
// frame loop's thread, as a PackageOperationResult {"schemaVersion",
// "operation", "result"} in the success envelope. Checks in order: the
// packages context where the query needs it, "params", the registered
// project where the query names one, the capability probe; then the backend
// call, whose failure is answered with the backend's code, message key and
// category (the previews rewrite a few codes).
//
// Result documents carry their own "schemaVersion" tag last, except the
// template listing, which writes it first. Lists keep the backend's order.
#pragma once

#include "common/json.hpp"
#include "provider-host/packages_routes/packages_request.hpp"

namespace kiv::provider_host {

json::Value handle_list_repos(const PackagesRequest& request);
json::Value handle_list_installed(const PackagesRequest& request);
json::Value handle_package_catalog(const PackagesRequest& request);
json::Value handle_repo_catalog(const PackagesRequest& request);
json::Value handle_list_templates(const PackagesRequest& request);
json::Value handle_preview_install(const PackagesRequest& request);
json::Value handle_preview_remove(const PackagesRequest& request);

}  // namespace kiv::provider_host
