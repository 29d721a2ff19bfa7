// "environment.planDeployment" (a query answering the plan of an intent) and
// "environment.executeDeployment" (a command accepting the deployment of a
// confirmed plan as a task). The request envelope is checked strictly
// before anything else; acceptance refusals are answered with the whole
// error record.
#pragma once

#include <memory>
#include <string_view>

#include "common/json.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::project_manager {
struct DeploymentService;
}

namespace kiv::provider_host {

// The family's methods over the deployment service; a handler runs once the
// request's members and kind passed and the service is there.
using DeploymentMethodRow = MethodRow<project_manager::DeploymentService, json::Value>;
std::span<const DeploymentMethodRow> deployment_method_table();

json::Value handle_deployment_request(const std::shared_ptr<project_manager::DeploymentService>& service,
                                      std::string_view request_id, std::string_view correlation_id,
                                      std::string_view method, const json::Value& payload);

}  // namespace kiv::provider_host
