// What the scenario routes ask of the scenario builders: the play setup
// catalogue listing, the step-by-step guide of a play setup, the software
// check scenario of a deployment purpose, and the installation check of a
// deployment intent. Each answers a finished JSON document, which the
// routes pass on unchanged, or an error code text (for example
// "kiv.scenario.invalid_params") that the routes turn into a validation
// error.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "project-manager/scenario/play_setup.hpp"

namespace kiv::project_manager {

// A builder's document, or the error code it refused with.
using ScenarioDocument = Result<json::Value, std::string>;

// The builders that need nothing but constant data. Pure: the same input
// always gives the same answer; safe on any thread.
class ScenarioGuides {
 public:
  virtual ~ScenarioGuides() = default;

  // The whole play setup catalogue ("kiv.scenario-environment/v0.2").
  virtual json::Value build_scenario_environment_snapshot() const = 0;

  // The guide of one play setup, or "kiv.scenario.invalid_params" for a
  // combination that is not a valid play setup.
  virtual ScenarioDocument build_scenario_guide(const PlaySetupSelection& selection) const = 0;

  // The software check scenario of a purpose ("kiv.scenario-environment/v0.1"),
  // or "kiv.scenario.invalid_params" (a connection is only for "pico_pcvr").
  virtual ScenarioDocument build_software_check_scenario(
      orchestrator::DeploymentPurpose purpose,
      std::optional<orchestrator::ScenarioConnection> connection) const = 0;
};

// The installation check, which observes the machine through the deployment
// backend it was built with. A host without a deployment service has none.
class ScenarioInstallationPlanner {
 public:
  virtual ~ScenarioInstallationPlanner() = default;

  // Whether the software the intent's purposes need is present
  // ("kiv.scenario-environment/v0.1"); never installs anything. Error codes:
  // "kiv.deployment.invalid_intent", those of the intent validation, or the
  // one the backend's observation returned. Blocks while the backend
  // observes.
  virtual ScenarioDocument plan_scenario_installation(
      const orchestrator::DeploymentIntent& intent) const = 0;
};

}  // namespace kiv::project_manager
