// The package commands with handlers of their own: "packages.enableRepo",
// "packages.disableRepo", "packages.refreshRepo", "packages.addLocalRepo",
// "packages.addRemoteRepo" and "packages.createProject". Each checks, in
// this order, the packages context ("kiv.packages.unavailable"), its
// "params" ("kiv.packages.invalid_params"), the backend's capability probe
// ("kiv.vpm.capability_missing"), then accepts its task body and answers
// the command receipt. No lane, no idempotency key: the same command sent
// twice makes two tasks.
#pragma once

#include "common/json.hpp"
#include "provider-host/packages_routes/packages_request.hpp"

namespace kiv::provider_host {

json::Value handle_enable_repo(const PackagesRequest& request);
json::Value handle_disable_repo(const PackagesRequest& request);
json::Value handle_refresh_repo(const PackagesRequest& request);
json::Value handle_add_local_repo(const PackagesRequest& request);
json::Value handle_add_remote_repo(const PackagesRequest& request);
json::Value handle_create_project(const PackagesRequest& request);

}  // namespace kiv::provider_host
