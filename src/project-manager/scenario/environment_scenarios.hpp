// Environment scenarios: the deployment purposes seen from the user's side.
// The software check scenario is a purpose's step-by-step guide with the
// software it needs, built from constant texts; the installation check
// observes that software through the deployment backend and says whether
// everything is ready. Neither installs, plans or starts anything.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "common/result.hpp"
#include "orchestrator/deployment/deployment_backend.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kScenarioEnvironmentSchemaVersion = "kiv.scenario-environment/v0.1";

// One step of a software check scenario; "automatic" marks a step the
// system itself verifies or carries out.
struct ScenarioSopStep {
  std::string id;
  std::string title;
  std::string explanation;
  std::string expected_result;
  bool automatic = false;

  bool operator==(const ScenarioSopStep&) const = default;
};
KIV_JSON_CODEC(ScenarioSopStep);

ScenarioSopStep new_scenario_sop_step(std::string id, std::string title, std::string explanation,
                                      std::string expected_result, bool automatic);

// The component ids the purposes need, united, in ascending byte order.
std::vector<std::string> collect_purpose_components(std::span<const orchestrator::DeploymentPurpose> purposes);

// The scenario guide of a purpose, or "kiv.scenario.invalid_params" when a
// connection accompanies any purpose but "pico_pcvr".
Result<json::Value, std::string> build_software_check_scenario(
    orchestrator::DeploymentPurpose purpose, std::optional<orchestrator::ScenarioConnection> connection);

// The installation check of an intent: one observation per required
// component, in component order (the backend's first of that component, or
// "detection_failed" when it reported none). Refuses an intent without
// purposes or with tools ("kiv.deployment.invalid_intent") and one the
// intent validation refuses (its code). Blocks while the backend observes.
Result<json::Value, std::string> plan_scenario_installation(const orchestrator::DeploymentIntent& intent,
                                                            orchestrator::DeploymentBackend& backend);

}  // namespace kiv::project_manager
