// Switching Avatar Optimizer on or off on an assembled line: the job behind
// the optimizer command, and the measuring step the assembly and the
// revision restore also run. The editor bridge installs or configures the
// optimizer package and measures the Avatar locally before and after; the
// line keeps the new optimizer state, the fresh facts and a copy of itself
// in "records/<runId>-optimizer-<revision>.json".
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::orchestrator {

struct ProductionRun;
class ProductionService;

// "<data folder>/records/<runId>-optimizer-<revision>.json".
std::filesystem::path optimizer_record_path(const ProductionService& service, const ProductionRun& line);

// Refusals record nothing (a line that is not "succeeded" or "ready", no
// assembled Avatar, a changed project). After that the result is the run
// end's; a failure behind the protecting snapshot restores it and puts the
// previous optimizer state back ("recovery" "restored"), or says it could
// not ("restore_failed: <code>", keeping the job's revision). The other
// facts the measurement wrote stay either way.
Result<void, AppErrorV1> configure_avatar_optimizer(const ProductionService& service, std::string_view run_id,
                                                    bool enabled, TaskContext& task);

// Inside a recorded step the caller opened: lets Unity apply the setting
// and measure, then records the optimizer state, prefabs, result, both
// fingerprints and one more revision on the line (in memory). A failed
// Unity run, a cancellation seen right after it and another Editor
// ("editor_drift") leave the line unchanged.
Result<void, AppErrorV1> run_optimizer_measure_step(const ProductionService& service, ProductionRun& line,
                                                    bool enabled, TaskContext& task);

}  // namespace kiv::orchestrator
