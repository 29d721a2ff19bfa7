// Going back to an earlier state of a line's work project: its restore
// point, or the state from before the face-tracking creator patch. The user
// reviews the restore first; the job runs only while everything the
// review's digest covers is unchanged. It protects the current project with
// a new snapshot, restores the chosen one, adopts the selection, sources
// and optimizer state that belong to it and lets Unity verify the result.
// After success the new snapshot is the restore point, so a restore can
// itself be undone.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"

namespace kiv::orchestrator {

class ProductionService;

// The request's "target" text: none or "restorePoint" is the restore
// point, "prePatch" the state before the creator patch; anything else
// (another letter case included) is params_invalid.
Result<RestoreTarget, AppErrorV1> parse_restore_target(std::optional<std::string_view> target);

// Refusals before the line is changed record nothing (a failed review, no
// pre-patch state, a digest that is not the review's). After that the
// result is the run end's. A failure once the target snapshot is being
// restored puts the protected project back ("recovery" "restored", or
// "restore_failed: <code>" keeping the job's revision), with the previous
// selection and optimizer and no facts. Any failure after the protecting
// snapshot keeps the reviewed restore point as the line's restore point,
// so the same restore can be retried.
Result<void, AppErrorV1> apply_line_restore_point(const ProductionService& service, std::string_view run_id,
                                                  std::string_view plan_digest, RestoreTarget target,
                                                  TaskContext& task);

}  // namespace kiv::orchestrator
