// The apply of a reviewed texture-memory plan: the driver of the texture
// import job. It plans the line again and refuses a plan that differs from
// the reviewed one, takes the creator's chosen entries, checks that the work
// project is unchanged, then runs the job on the line. When the job fails
// after protecting the work project, the project goes back to that snapshot
// and the line to what it recorded before the job ("recovery" "restored"),
// or the line tells that the restore failed ("restore_failed: <code>") and
// keeps the revision the job recorded. The task is closed on the line and
// the snapshots the line no longer references are pruned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::orchestrator {

class ProductionService;

// Runs on the worker thread of the Unity-work task `task`. An error raised
// before the job starts leaves the stored line as it was; after that the
// result is the task close's outcome (`finish_production_task_on_run`).
Result<void, AppErrorV1> apply_reviewed_texture_plan(const ProductionService& service, std::string_view run_id,
                                                     TexturePlatform platform, TextureRank target,
                                                     std::string_view reviewed_digest,
                                                     const std::vector<std::string>& paths, TaskContext& task);

}  // namespace kiv::orchestrator
