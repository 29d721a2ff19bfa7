// What the line view shows of a running job: the running step's progress
// object (elapsed and usual seconds, the latest Unity progress), and the
// usual duration of each step key, the median over the newest 30 stored
// lines. The durations are cached in the service under the "runs" folder's
// signature (name, size and last-write time of each "*.json" entry), so an
// unchanged folder costs one listing; every save of a line empties the
// cache.
#pragma once

#include <optional>

#include "common/json.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_service.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kUsualDurationLineLimit = 30;

// The step's progress payload without "operation" and "runId", then
// "elapsedSeconds", "usualSeconds" (null when unknown) and, when the
// progress table has an entry for the line, "unity". None unless the last
// step is "running" with a start that parses.
std::optional<json::Value> read_production_progress(const ProductionService& service, const ProductionRun& run);

// Step key -> usual seconds: ((median ms) + 500) / 1000 over the succeeded
// steps with a start and an end not before it. Never fails: unreadable lines
// and folders only shrink the result.
UsualStepDurations compute_usual_step_durations(const ProductionService& service);

}  // namespace kiv::orchestrator
