/*
 * Plans the texture changes of a stored line again, compares the digest with the reviewed one and
 * runs the import step on the line. The checks come first and return early while the line is still
 * as it was read. From the copy of the line's members onward each path runs through the undo on
 * failure, then the task close, then the pruning. The protected step ids link the import step to
 * the undo, which reads from them whether a snapshot exists.
 */
#include "orchestrator/yox_production/texture_apply.hpp"

#include <optional>
#include <utility>

#include "orchestrator/yox_production/line_filters.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_run.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/project_drift_gate.hpp"
#include "orchestrator/yox_production/run_store.hpp"
#include "orchestrator/yox_production/snapshot_pruning.hpp"
#include "orchestrator/yox_production/step_recorder.hpp"
#include "orchestrator/yox_production/texture_plan.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_texture_apply {

// What a restored work project corresponds to on the line: the members the
// texture job rewrites from its inspection and revision.
struct LineBeforeTextureJob {
  std::vector<PrefabCandidate> prefabs;
  json::Value result;
  std::string unity_fingerprint;
  std::string project_fingerprint;
  std::uint64_t revision = 0;

  explicit LineBeforeTextureJob(const ProductionRun& line)
      : prefabs(line.prefabs),
        result(line.result),
        unity_fingerprint(line.unity_fingerprint),
        project_fingerprint(line.project_fingerprint),
        revision(line.revision) {}

  // Callable only on an expiring object, because it moves the copies out and leaves nothing for a
  // second use.
  void put_back(ProductionRun& line) && {
    line.prefabs = std::move(prefabs);
    line.result = std::move(result);
    line.unity_fingerprint = std::move(unity_fingerprint);
    line.project_fingerprint = std::move(project_fingerprint);
    // Sets the revision back to its number before the job, matching the restored project.
    line.revision = revision;
  }
};

// After a failed job: back to the protecting snapshot when the job took
// one, and the job's revision dropped unless that restore failed (the
// revision then still describes what the project holds).
void undo_failed_texture_job(const ProductionService& service, ProductionRun& line, const ProtectedStepIds& ids,
                             LineBeforeTextureJob before) {
  bool restore_failed = false;
  // Without a snapshot id there is nothing to restore: the line's members and `recovery` stay as
  // they are, and only the captured revision is dropped below.
  if (ids.snapshot_id) {
    auto restored = service.adapter().restore_work_project_snapshot(line, *ids.snapshot_id);
    if (restored) {
      std::move(before).put_back(line);
      line.recovery = "restored";
    } else {
      line.recovery = "restore_failed: " + restored.error().code;
      restore_failed = true;
    }
  }
  if (!restore_failed) drop_captured_revision(line, ids);
}

}  // namespace detail_texture_apply

Result<void, AppErrorV1> apply_reviewed_texture_plan(const ProductionService& service, std::string_view run_id,
                                                     TexturePlatform platform, TextureRank target,
                                                     std::string_view reviewed_digest,
                                                     const std::vector<std::string>& paths, TaskContext& task) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  // The planner gets the fingerprint comparison as a callback, so it can check the project without
  // knowing the service or the step runners.
  KIV_TRY(TexturePlanWithDigest planned,
          plan_texture_memory_for_run(line, platform, target, [&](const ProductionRun& run) {
            return steps->compare_work_project_fingerprint(service, run);
          }));
  // The digest ties the job to the plan that was reviewed. If the line's textures have changed
  // since, the new plan's digest differs and nothing is imported.
  if (planned.digest != reviewed_digest) {
    return Err(new_yox_production_error("plan_drift", "Review the changed texture plan again."));
  }
  KIV_TRY(std::vector<TexturePlanEntry> selected, select_reviewed_texture_entries(planned.plan, paths));
  KIV_TRY_VOID(check_run_project_unchanged(service, line));

  // Must be copied before the step runs, since the job overwrites these members on the line.
  detail_texture_apply::LineBeforeTextureJob before(line);
  line.task_id = task.task_id;
  line.phase = "assembling";
  line.error.reset();
  line.recovery.reset();

  // Passed to the import step by reference and read by the undo, so it must outlive both.
  ProtectedStepIds ids;
  Result<void, AppErrorV1> outcome =
      steps->run_texture_import_step(service, line, task, ids, selected, platform, planned.plan.entries,
                                     planned.plan.reaches_target, target);
  // Changes the line only; `outcome` keeps the job's own error for the close below.
  if (!outcome) detail_texture_apply::undo_failed_texture_job(service, line, ids, std::move(before));

  // Comes after the undo, so the close works on the line with its `recovery` text and restored
  // members.
  Result<void, AppErrorV1> closed = finish_production_task_on_run(service, line, std::move(outcome));
  // Runs on success and failure alike, after the close, and does not alter the result returned.
  prune_unreferenced_snapshots(service, line);
  return closed;
}

}  // namespace kiv::orchestrator
