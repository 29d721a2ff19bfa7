// The production command service: the one place where the task of a
// production command ("production.startInspection", "production.requestPlan",
// "production.confirmPlan", "production.recover") comes into being.
//
// The command is recorded in the task store under its method and command id,
// bound to a fingerprint of its parameters, so a repeated request finds the
// task it already made instead of doing the work twice. A new task is moved
// straight to "running": the caller does the work (inline or on a material
// change thread) and completes the task itself. Only the task store is
// written; no runtime is involved and no event frame is queued.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "provider-host/production_routes/production_routes.hpp"

namespace kiv::provider_host {


// The command id is known with the same parameters: the envelope
// {"contractVersion":"0.1","task": current snapshot} to answer unchanged.
struct ProductionCommandReady {
  std::string task_id;
  json::Value envelope;
};
// The task is recorded and "running".
struct ProductionCommandNew {
  std::string task_id;
};

using ProductionCommandOutcome = std::variant<ProductionError, ProductionCommandReady, ProductionCommandNew>;

// "prod-" and the first 12 hex digits of SHA-256 over the command id.
std::string production_task_id(std::string_view command_id);

// Records the command: an empty command id is "kiv.production.invalid_command"
// (nothing written); the same method and id with other parameters is
// "kiv.command.id_conflict"; a store failure is its mapped refusal (a task
// left "queued" or "preparing" keeps its idempotency row, so a repeat answers
// it).
ProductionCommandOutcome accept_production_command(const ProductionRouteServices& services, std::string_view method,
                                                   std::string_view command_id, const json::Value& parameters,
                                                   std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
