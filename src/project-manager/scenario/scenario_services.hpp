// The scenario builders the host serves the scenario methods with: the
// guides, which need nothing but the constant catalogues and texts, and the
// installation check over the deployment backend built at start-up.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/deployment/deployment_backend.hpp"
#include "project-manager/scenario/scenario_builders.hpp"

namespace kiv::project_manager {

// The whole play setup catalogue: the games, the devices with their
// connections and the connections with their companion software and pages
// ("kiv.scenario-environment/v0.2"). The same on every call and machine.
json::Value build_scenario_environment_snapshot();

// The play setup catalogue listing, the play setup guides and the software
// check scenarios.
std::shared_ptr<const ScenarioGuides> new_scenario_guides();

// The installation check, observing through `backend` (not null).
std::shared_ptr<const ScenarioInstallationPlanner> new_scenario_installation_planner(
    std::shared_ptr<orchestrator::DeploymentBackend> backend);

}  // namespace kiv::project_manager
