// The Unity inspection of a line: the last act of every job that lets Unity
// look at the work project. It asks the editor bridge (through the adapter)
// what the project holds and records it on the line: prefab candidates,
// the bridge's result and facts, garment fit changes, the observation time,
// both fingerprints and, on a Recipe line whose plan is not confirmed yet,
// the Recipe resolved against the project. Each success is one revision.
#pragma once

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::orchestrator {

struct ProductionRun;
class ProductionService;

// Runs inside a recorded step the caller opened (a line without steps is a
// programming error). Changes the line in memory only; the caller's step
// recorder or run end saves it. A failed bridge run or an Editor other than
// the line's ("editor_drift") leaves the line unchanged; later failures
// leave what was recorded before them.
Result<void, AppErrorV1> inspect_run_in_unity_and_record_facts(const ProductionService& service,
                                                               ProductionRun& line, TaskContext& task);

}  // namespace kiv::orchestrator
