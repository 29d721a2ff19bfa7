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

using ScenarioRow = ScenarioMethodRow;

// The request of `method` as its row reads it.
template <ScenarioMethod method, class Request>
std::optional<Request> read_scenario(const MethodCall& call) {
  auto request = read_scenario_request(method, call.payload);
  if (!request) return std::nullopt;
  return std::get<Request>(std::move(*request));
}

json::Value list_play_setups(const ScenarioRouteServices& services, const MethodCall& call) {
  const Answer answer{call.request_id, call.correlation_id};
  if (!read_scenario<ScenarioMethod::ListPlaySetups, ListPlaySetupsRequest>(call)) return answer.invalid();
  if (!services.guides) return answer.unavailable();
  return answer(services.guides->build_scenario_environment_snapshot());
}

// "environment.getScenarioSop" reads either a play setup guide or a
// software check.
json::Value get_scenario_sop(const ScenarioRouteServices& services, const MethodCall& call) {
  const Answer answer{call.request_id, call.correlation_id};
  auto request = read_scenario_request(ScenarioMethod::GetScenarioSop, call.payload);
  if (!request) return answer.invalid();
  if (!services.guides) return answer.unavailable();
  if (const auto* guide = std::get_if<PlaySetupGuideRequest>(&*request)) {
    return answer(services.guides->build_scenario_guide(guide->selection));
  }
  const auto& check = std::get<SoftwareCheckRequest>(*request);
  return answer(services.guides->build_software_check_scenario(check.scenario.scenario, check.scenario.connection));
}

json::Value check_scenario_environment(const ScenarioRouteServices& services, const MethodCall& call) {
  const Answer answer{call.request_id, call.correlation_id};
  auto environment =
      read_scenario<ScenarioMethod::CheckScenarioEnvironment, ScenarioEnvironmentRequest>(call);
  if (!environment) return answer.invalid();
  if (auto valid = orchestrator::validate_deployment_intent(environment->intent); !valid) {
    return scenario_validation_response(call.request_id, call.correlation_id, valid.error());
  }
  if (!services.planner) return answer.unavailable();
  return answer(services.planner->plan_scenario_installation(environment->intent));
}

// In the order of `ScenarioMethod`.
constexpr ScenarioRow kScenarioMethods[] = {
    {"environment.listPlaySetups", MethodKind::Query, HostService::ScenarioGuides, "environment.listPlaySetups",
     list_play_setups},
    {"environment.getScenarioSop", MethodKind::Query, HostService::ScenarioGuides, "environment.getScenarioSop",
     get_scenario_sop},
    {"environment.checkScenarioEnvironment", MethodKind::Query, HostService::ScenarioPlanner,
     "environment.checkScenarioEnvironment", check_scenario_environment},
};

}  // namespace

std::span<const ScenarioMethodRow> scenario_method_table() { return kScenarioMethods; }

json::Value handle_scenario_methods(const ScenarioRouteServices& services, std::string_view method,
                                    const json::Value& payload, std::string_view request_id,
                                    std::string_view correlation_id) {
  const ScenarioMethodRow* row = find_method_row(scenario_method_table(), method);
  if (row == nullptr) return Answer{request_id, correlation_id}.invalid();
  return row->handle(services, MethodCall{std::string(method), payload, std::string(request_id),
                                          std::string(correlation_id)});
}

}  // namespace kiv::provider_host
