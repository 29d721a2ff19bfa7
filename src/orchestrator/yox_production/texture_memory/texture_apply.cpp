/*
 * Drives the texture import of one stored line: plan again, match the reviewed digest, select the
 * entries, check the project, then run the step. Each failure up to that check returns with
 * nothing claimed. After the claim there is no early return, so the task is finished and the
 * snapshots are pruned whatever the step's outcome. The ids filled by the step tell the shared
 * undo what it has to take back.
 */
#include "orchestrator/yox_production/texture_memory/texture_apply.hpp"

#include <optional>
#include <utility>

#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/job_undo.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "orchestrator/yox_production/texture_memory/texture_plan.hpp"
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

  // Copies rather than refers, because the job writes to the same line while this object waits.
  explicit LineBeforeTextureJob(const ProductionRun& line)
      : prefabs(line.prefabs),
        result(line.result),
        unity_fingerprint(line.unity_fingerprint),
        project_fingerprint(line.project_fingerprint),
        revision(line.revision) {}

  // The rvalue qualifier makes the caller give the copies up, so they can be moved back without
  // copying the JSON result again.
  void put_back(ProductionRun& line) && {
    line.prefabs = std::move(prefabs);
    line.result = std::move(result);
    line.unity_fingerprint = std::move(unity_fingerprint);
    line.project_fingerprint = std::move(project_fingerprint);
    line.revision = revision;
  }
};

}  // namespace detail_texture_apply

Result<void, AppErrorV1> apply_reviewed_texture_plan(const ProductionService& service, std::string_view run_id,
                                                     TexturePlatform platform, TextureRank target,
                                                     std::string_view reviewed_digest,
                                                     const std::vector<std::string>& paths, TaskContext& task) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  KIV_TRY(TexturePlanWithDigest planned,
          plan_texture_memory_for_run(line, platform, target, [&](const ProductionRun& run) {
            return steps->compare_work_project_fingerprint(service, run);
          }));
  if (planned.digest != reviewed_digest) {
    return Err(new_yox_production_error("plan_drift", "Review the changed texture plan again."));
  }
  // Selects from the plan just made, not from data sent by the caller, so `paths` can only choose
  // among entries whose digest was matched.
  KIV_TRY(std::vector<TexturePlanEntry> selected, select_reviewed_texture_entries(planned.plan, paths));
  KIV_TRY_VOID(check_run_project_unchanged(service, line));

  // Taken before the line is claimed and the step runs, so it holds the state the project had at
  // the check above.
  detail_texture_apply::LineBeforeTextureJob before(line);
  claim_line_for_job(line, task);

  ProtectedStepIds ids;
  Result<void, AppErrorV1> outcome =
      steps->run_texture_import_step(service, line, task, ids, selected, platform, planned.plan.entries,
                                     planned.plan.reaches_target, target);
  // The operand order matters: the undo runs only after a failure, and the members go back only
  // when it returns true. Otherwise the line keeps what the job recorded.
  if (!outcome && undo_protected_job_failure(service, line, ids)) std::move(before).put_back(line);

  return finish_production_task_and_prune(service, line, std::move(outcome));
}

}  // namespace kiv::orchestrator
