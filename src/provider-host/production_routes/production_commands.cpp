#include "provider-host/production_routes/production_commands.hpp"

#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/plan_routes/route_helpers.hpp"

namespace kiv::provider_host {

std::string production_task_id(std::string_view command_id) {
  return orchestrator::command_task_id(orchestrator::kProductionTaskIdPrefix, command_id);
}

ProductionCommandOutcome accept_production_command(const ProductionRouteServices& services, std::string_view method,
                                                   std::string_view command_id, const json::Value& parameters,
                                                   std::string_view request_id, std::string_view correlation_id) {
  if (command_id.empty()) {
    return production_error("kiv.production.invalid_command", "errors.production.invalidCommand", "validation");
  }
  const std::string task_id = production_task_id(command_id);
  const std::string fingerprint = json_value_digest_text(parameters);
  orchestrator::TaskStamp stamp{task_id, std::string(correlation_id), services.tasks.clock->format_now_rfc3339_millis()};
  json::Value stored_response = json::Value::object();
  stored_response["kind"] = std::string(method);

  auto recorded = orchestrator::record_idempotent_task_command(*services.tasks.store, method, command_id, fingerprint,
                                                               stamp, stored_response);
  if (!recorded) return map_store_error_to_persistence_error(recorded.error());

  if (auto* created = std::get_if<orchestrator::IdempotentCreateOutcome::Created>(&recorded.value().value)) {
    std::uint64_t revision = created->task.revision;
    for (orchestrator::TaskState to : {orchestrator::TaskState::Preparing, orchestrator::TaskState::Running}) {
      orchestrator::TaskUpdate update{orchestrator::TaskUpdate::StateChange{json::Value::object(), to}};
      auto moved = orchestrator::update_stored_task_state(*services.tasks.store, task_id, revision,
                                                          services.tasks.clock->format_now_rfc3339_millis(), update);
      if (!moved) return map_store_error_to_persistence_error(moved.error());
      ++revision;
    }
    return ProductionCommandNew{task_id};
  }

  // A known command answers the task as it is now; the task id is the one the
  // command id names, not the one stored beside the key.
  auto answer = production_task_answer(services, task_id, request_id);
  if (!answer) return std::move(answer).error();
  return ProductionCommandReady{task_id, std::move(answer).value()};
}

}  // namespace kiv::provider_host
