// The "save and close Unity" job of a production line: after the user
// confirmed it, a restore point of the work project is taken while Unity
// still holds it open, then the editor bridge is asked to save the open
// scenes and assets and quit. When saving fails in a way that may have
// changed files, the project is put back to that restore point. When Unity
// does not hold the project there is nothing to do.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::orchestrator {

class ProductionService;

// The job's result: {"schemaVersion", "runId", "outcome": "already_closed",
// "editorClosed": true} when Unity does not hold the project (the line is
// not touched), else the line's `editorClose` after a successful save and
// close (null when it has none). Refusals before the restore point is
// recorded leave the line unchanged; later failures are those of the run
// end, with `recovery` telling whether the restore point was put back.
Result<json::Value, AppErrorV1> save_and_close_unity_with_restore_point(const ProductionService& service,
                                                                        std::string_view run_id, bool confirmed,
                                                                        TaskContext& task);

}  // namespace kiv::orchestrator
