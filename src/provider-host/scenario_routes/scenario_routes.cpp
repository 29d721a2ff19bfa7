#include "provider-host/scenario_routes/scenario_routes.hpp"

#include <nlohmann/json.hpp>

#include "orchestrator/records/deployment_validation.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/scenario_routes/scenario_request.hpp"

namespace kiv::provider_host {

namespace {

struct Answer {
  std::string_view request_id;
  std::string_view correlation_id;

  json::Value operator()(const project_manager::ScenarioDocument& document) const {
    if (!document) return scenario_validation_response(request_id, correlation_id, document.error());
    return build_ok_response_envelope(request_id, *document);
  }
  json::Value invalid() const {
    return scenario_validation_response(request_id, correlation_id, kScenarioInvalidParamsCode);
  }
  json::Value unavailable() const { return scenario_unavailable_response(request_id, correlation_id); }
};

}  // namespace

json::Value handle_scenario_methods(const ScenarioRouteServices& services, std::string_view method,
                                    const json::Value& payload, std::string_view request_id,
                                    std::string_view correlation_id) {
  const Answer answer{request_id, correlation_id};
  const auto which = scenario_method_from_name(method);
  if (!which) return answer.invalid();
  auto request = read_scenario_request(*which, payload);
  if (!request) return answer.invalid();

  if (std::holds_alternative<ListPlaySetupsRequest>(*request)) {
    if (!services.guides) return answer.unavailable();
    return answer(services.guides->build_scenario_environment_snapshot());
  }
  if (const auto* guide = std::get_if<PlaySetupGuideRequest>(&*request)) {
    if (!services.guides) return answer.unavailable();
    return answer(services.guides->build_scenario_guide(guide->selection));
  }
  if (const auto* check = std::get_if<SoftwareCheckRequest>(&*request)) {
    if (!services.guides) return answer.unavailable();
    return answer(services.guides->build_software_check_scenario(check->scenario.scenario,
                                                                 check->scenario.connection));
  }
  const auto& environment = std::get<ScenarioEnvironmentRequest>(*request);
  if (auto valid = orchestrator::validate_deployment_intent(environment.intent); !valid) {
    return scenario_validation_response(request_id, correlation_id, valid.error());
  }
  if (!services.planner) return answer.unavailable();
  return answer(services.planner->plan_scenario_installation(environment.intent));
}

}  // namespace kiv::provider_host
