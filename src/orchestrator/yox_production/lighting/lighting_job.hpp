// Writing lighting limits into a line's work project: the reviewed apply
// (the plan checked again against its digest, the chosen entries, the job
// with its undo) and the write-back of recorded limits that the restore and
// Recipe assembly jobs run inside their own recorded step. Both write the
// material files directly (no Editor needed), recheck the project in Unity
// and verify the written values afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"

namespace kiv::orchestrator {

struct LightingJobContext {
  const ProductionService& service;
  ProductionRun& line;
  TaskContext& task;
  ProtectedStepIds& ids;  // filled as the snapshot and revision exist
  std::vector<LightingEntry> entries;
  std::string kept_phase;  // set again on success
  LineRecheck recheck;     // the Unity recheck after the write
};

// Protects the work project, writes the chosen entries, rechecks in Unity
// and verifies the written values; in memory apart from the saves of the
// recorded steps. The caller undoes a failure.
Result<void, AppErrorV1> run_lighting_limits_job(LightingJobContext& context);

// Runs the reviewed plan for `materials` when `plan_digest` still names the
// fresh plan: the job on the line with the undo of a failure (project
// restored, line members put back, revision dropped), then the task closed
// on the line and its unreferenced snapshots pruned.
Result<void, AppErrorV1> apply_reviewed_lighting_plan(const ProductionService& service, std::string_view run_id,
                                                      std::string_view plan_digest,
                                                      const std::vector<std::string>& materials, TaskContext& task);

// Writes recorded limits back inside the caller's recorded step: every
// record is checked (path, bounded number texts, exactly one line of each
// property) before anything is written; then the write, the cancellation
// check, `recheck` and the verification. No snapshot of its own.
Result<void, AppErrorV1> apply_recorded_lighting_limits(const ProductionService& service, ProductionRun& line,
                                                        const std::vector<MaterialLighting>& recorded,
                                                        TaskContext& task, const LineRecheck& recheck);

}  // namespace kiv::orchestrator
