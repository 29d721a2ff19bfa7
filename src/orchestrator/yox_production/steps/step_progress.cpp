/*
 * Turns a run id and a recorded step into a new JSON object, with an empty string for an absent
 * start time so that the same members are present each time.
 */
#include "orchestrator/yox_production/steps/step_progress.hpp"

#include <string>

namespace kiv::orchestrator {

json::Value build_production_step_progress(std::string_view run_id, const ProductionStep& step) {
  json::Value payload = json::Value::object();
  payload["operation"] = "yox.production";
  payload["runId"] = std::string(run_id);
  payload["step"] = step.key;
  payload["name"] = step.name;
  payload["startedAt"] = step.started_at.value_or(std::string());
  return payload;
}

}  // namespace kiv::orchestrator
