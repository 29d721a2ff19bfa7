// The request checks and error answers of "environment.listPlaySetups",
// "environment.getScenarioSop" and "environment.checkScenarioEnvironment".
// Every check that needs no builder is here, in the order the routes apply
// them; a refusal is answered with "kiv.scenario.invalid_params".
//
// Unlike the network methods, these look only at "kind" and "params" of the
// payload. Inside "params" each method wants an exact number of members and
// a "schemaVersion" compared as a JSON value (the text "0.1" is not the
// number 0.1).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "project-manager/scenario/play_setup.hpp"
#include "provider-host/params/scenario_params.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kScenarioInvalidParamsCode = "kiv.scenario.invalid_params";
inline constexpr std::string_view kScenarioUnavailableCode = "kiv.scenario.unavailable";
inline constexpr std::string_view kScenarioMessageKey = "errors.scenario.failed";

enum class ScenarioMethod { ListPlaySetups, GetScenarioSop, CheckScenarioEnvironment };

// "environment.listPlaySetups", "environment.getScenarioSop",
// "environment.checkScenarioEnvironment"; nullopt for any other name.
std::optional<ScenarioMethod> scenario_method_from_name(std::string_view method);

// params {"schemaVersion": "0.2"} and nothing else.
struct ListPlaySetupsRequest {
  bool operator==(const ListPlaySetupsRequest&) const = default;
};
// params {"schemaVersion": "0.2", "selection": PlaySetupSelection}.
struct PlaySetupGuideRequest {
  project_manager::PlaySetupSelection selection;
  bool operator==(const PlaySetupGuideRequest&) const = default;
};
// params {"schemaVersion": "0.1", "scenario": ScenarioSopParams}.
struct SoftwareCheckRequest {
  scenario::ScenarioSopParams scenario;
  bool operator==(const SoftwareCheckRequest&) const = default;
};
// params {"schemaVersion": "0.1", "intent": DeploymentIntent}. The intent is
// only read here; its validation and the planning come after.
struct ScenarioEnvironmentRequest {
  orchestrator::DeploymentIntent intent;
  bool operator==(const ScenarioEnvironmentRequest&) const = default;
};
using ScenarioRequest = std::variant<ListPlaySetupsRequest, PlaySetupGuideRequest,
                                     SoftwareCheckRequest, ScenarioEnvironmentRequest>;

// "kind" must be the text "query" and "params" an object (a missing member
// counts as null), then the method's own rules. The error text says which
// check refused (for logs and tests); the front end only ever gets
// "kiv.scenario.invalid_params", never this text.
Result<ScenarioRequest, std::string> read_scenario_request(ScenarioMethod method,
                                                           const json::Value& payload);

// An error envelope with `code` (invalid params, or the code a builder, the
// intent validation or the planner returned), category "validation".
json::Value scenario_validation_response(std::string_view request_id,
                                         std::string_view correlation_id, std::string_view code);
// "kiv.scenario.unavailable", category "unavailable": the environment check
// without a deployment service.
json::Value scenario_unavailable_response(std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
