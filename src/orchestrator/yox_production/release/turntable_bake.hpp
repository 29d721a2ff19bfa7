// The turntable bake job: the editor bridge renders the 60 frames of a
// finished line's avatar into its work project, and the job records the new
// turntable in the line's release record. One recorded step ("turntable");
// no protecting snapshot and no revision, since only ".kiv/turntables"
// changes. Runs on its task's worker thread while the task holds the line's
// place in the Unity work lane. Whatever the outcome, only the folder of the
// turntable the release record names stays behind.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kTurntableStepKey = "turntable";
inline constexpr std::string_view kTurntableStepName = "Bake the 60-frame turntable";

// What the line must be before a bake is queued and when it starts: ready
// to release (`read_release_ready_run`), not held open by Unity
// (project_open "Close Unity for this work project, then bake the
// turntable."), and its work project unchanged since its last check
// (project_drift "The work project changed since its last check. Check it
// again, then bake the turntable."; a failing comparison's own error).
// Reads only.
Result<void, AppErrorV1> check_turntable_preconditions(const ProductionService& service, std::string_view run_id);

// Bakes the turntable of the line `run_id`. Success, or the error the task
// ends with: a precondition's refusal (nothing recorded), the bridge run's
// own error, the task's cancellation, editor_drift "The actual Editor
// version changed.", project_drift "The Avatar changed in Unity since its
// last check. Check it again, then bake the turntable.", the facts' refusals
// (`read_turntable_facts`), store failures, or the work project's
// fingerprint error (the new turntable then stays recorded). The step ends
// "succeeded", or "failed" with "<code> — <detail>"; a failed save of the
// line is returned in place of the outcome.
Result<void, AppErrorV1> bake_turntable(const ProductionService& service, std::string_view run_id, TaskContext& task);

}  // namespace kiv::orchestrator
