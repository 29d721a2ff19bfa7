// The scenario methods: "environment.listPlaySetups" (the play setup
// catalogue), "environment.getScenarioSop" (the guide of a play setup, or the
// software check scenario of a deployment purpose) and
// "environment.checkScenarioEnvironment" (the checked installation plan of a
// deployment intent). The builders' documents are answered unchanged.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "project-manager/scenario/scenario_builders.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

// What the scenario methods work with; either part may be absent.
struct ScenarioRouteServices {
  // The catalogue, guide and software check builders.
  std::shared_ptr<const project_manager::ScenarioGuides> guides;
  // The installation check of the deployment service.
  std::shared_ptr<const project_manager::ScenarioInstallationPlanner> planner;
};

// The response envelope of one of the three methods (`method` is the
// request's method name). Every refusal of the request, and every error
// code a builder, the intent validation or the planner returns, is answered
// with category "validation"; only after the request has passed are the
// missing builders or the missing planner answered as
// "kiv.scenario.unavailable". Never a store failure, never an event.
// The family's methods, in the order of `ScenarioMethod`.
using ScenarioMethodRow = MethodRow<const ScenarioRouteServices, json::Value>;
std::span<const ScenarioMethodRow> scenario_method_table();

json::Value handle_scenario_methods(const ScenarioRouteServices& services, std::string_view method,
                                    const json::Value& payload, std::string_view request_id,
                                    std::string_view correlation_id);

}  // namespace kiv::provider_host
