// Bringing a line back to one of its recorded versions: the apply checks
// the reviewed digest again, records the present state as a revision of
// its own, and replays onto the current work project only the steps that
// differ (materials, a fresh work scene, the assembly with the recorded
// fits, the recorded lighting limits, the SDK fixes, the optimizer switch),
// verifies the result in Unity and writes the version's recorded fields
// back into the line. When the job fails after it took its protecting
// snapshot, the work project goes back to that snapshot and the line gets
// back every field the replay may have changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/fits/outfit_fit_lists.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/revisions/revision_replay.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

class ProductionService;

// The line engine's operations a restore replays (the preparation,
// assembly and optimizer jobs own them); each works inside the recorded
// step the restore opened.
class RestoreReplayRunners {
 public:
  virtual ~RestoreReplayRunners() = default;

  // Imports the line's `choices`, reusing what `previous` already imported;
  // the new prepared sources.
  virtual Result<std::vector<PreparedSource>, AppErrorV1> prepare_line_sources(
      const ProductionService& service, const ProductionRun& line, const std::vector<PreparedSource>& previous,
      TaskContext& task) const = 0;
  // Starts a fresh work scene in the line's work project.
  virtual Result<void, AppErrorV1> rebuild_work_scene(const ProductionService& service,
                                                      const ProductionRun& line) const = 0;
  // Whether `selection` is still valid for the line's inspected prefabs.
  virtual Result<void, AppErrorV1> read_observed_assembly_selection(const ProductionRun& line,
                                                                    const AssemblySelection& selection) const = 0;
  // Assembles `selection` with `fits` in a work scene without an assembly.
  virtual Result<WorkProjectInspection, AppErrorV1> assemble_line_selection(const ProductionService& service,
                                                                            const ProductionRun& line,
                                                                            const AssemblySelection& selection,
                                                                            const std::vector<FitPair>& fits,
                                                                            ProductionStepContext& step) const = 0;
  // Edits the assembled avatar `in_place` names (its identity and the
  // outfits that changed) into `selection`.
  virtual Result<WorkProjectInspection, AppErrorV1> reassemble_line_selection(
      const ProductionService& service, const ProductionRun& line, const AssemblySelection& selection,
      const RecipeApplyTarget& in_place, const std::vector<FitPair>& fits, ProductionStepContext& step) const = 0;
  // Switches the optimizer to `enable` and records its state on the line.
  virtual Result<void, AppErrorV1> run_optimizer_measure_step(const ProductionService& service, ProductionRun& line,
                                                              bool enable, TaskContext& task) const = 0;
};

// The line's values from before the restore.
struct RestoreBaseline {
  std::string phase;
  std::vector<std::string> sdk_fixes_applied;
  std::optional<AssemblySelection> selection;
  std::vector<AppliedFit> applied_fits;
  std::optional<OptimizerState> optimizer;
  std::vector<SourceChoice> choices;
  std::vector<PreparedSource> sources;
};

// What the apply hands its job; the job fills `ids.snapshot_id` as soon as
// it took the protecting snapshot and sets `changed` once a step changed
// the work project.
struct LineRestoreJob {
  const ProductionService& service;
  const RestoreReplayRunners& replay;
  ProductionRun& line;
  TaskContext& task;
  ProductionRevision revision;
  std::string plan_digest;
  RestoreBaseline before;
  RevisionReplayPlan plan;
  ProtectedStepIds ids;
  bool changed = false;
};

// The steps of the restore (protect_current, materials, inspect, inspect,
// assembly, lighting, sdk_fix, reinspect, optimizer, those the plan needs)
// and the write-back of the version's fields.
Result<void, AppErrorV1> run_line_restore_job(LineRestoreJob& job);

// The refusals of the review and of a moved digest change nothing; after
// that the result is the run end's (`finish_production_task_on_run`).
Result<void, AppErrorV1> apply_line_restore(const ProductionService& service, const RestoreReplayRunners& replay,
                                            std::string_view run_id, std::string_view revision_id,
                                            std::string_view plan_digest, TaskContext& task);

}  // namespace kiv::orchestrator
