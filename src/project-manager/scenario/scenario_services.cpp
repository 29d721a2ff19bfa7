#include "project-manager/scenario/scenario_services.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/scenario_environment/play_setups.hpp"
#include "project-manager/scenario/environment_scenarios.hpp"
#include "project-manager/scenario/play_setup_guide.hpp"

namespace kiv::project_manager {

namespace detail_scenario_services {

class CatalogueScenarioGuides final : public ScenarioGuides {
 public:
  json::Value build_scenario_environment_snapshot() const override {
    return project_manager::build_scenario_environment_snapshot();
  }
  ScenarioDocument build_scenario_guide(const PlaySetupSelection& selection) const override {
    return project_manager::build_scenario_guide(selection);
  }
  ScenarioDocument build_software_check_scenario(
      orchestrator::DeploymentPurpose purpose,
      std::optional<orchestrator::ScenarioConnection> connection) const override {
    return project_manager::build_software_check_scenario(purpose, connection);
  }
};

class BackendInstallationPlanner final : public ScenarioInstallationPlanner {
 public:
  explicit BackendInstallationPlanner(std::shared_ptr<orchestrator::DeploymentBackend> backend)
      : backend_(std::move(backend)) {}

  ScenarioDocument plan_scenario_installation(const orchestrator::DeploymentIntent& intent) const override {
    return project_manager::plan_scenario_installation(intent, *backend_);
  }

 private:
  std::shared_ptr<orchestrator::DeploymentBackend> backend_;
};

}  // namespace detail_scenario_services

json::Value build_scenario_environment_snapshot() {
  json::Value snapshot = json::Value::object();
  snapshot["schemaVersion"] = std::string(kPlaySetupGuideSchemaVersion);
  snapshot["platforms"] = orchestrator::build_play_platform_catalogue_json(orchestrator::play_platform_table());
  snapshot["devices"] = orchestrator::build_headset_catalogue_json(orchestrator::headset_table());
  snapshot["connections"] = orchestrator::build_play_tool_catalogue_json(orchestrator::play_tool_table());
  return snapshot;
}

std::shared_ptr<const ScenarioGuides> new_scenario_guides() {
  return std::make_shared<const detail_scenario_services::CatalogueScenarioGuides>();
}

std::shared_ptr<const ScenarioInstallationPlanner> new_scenario_installation_planner(
    std::shared_ptr<orchestrator::DeploymentBackend> backend) {
  if (!backend) fatal("an installation planner needs a deployment backend");
  return std::make_shared<const detail_scenario_services::BackendInstallationPlanner>(std::move(backend));
}

}  // namespace kiv::project_manager
