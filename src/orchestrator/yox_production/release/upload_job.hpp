// The build-and-upload job: the VRChat SDK inside a finished line's work
// project builds the avatar and uploads it under the name the user chose.
// Each attempt is an `UploadRecord` in the line's release record, created
// "running" before the editor exchange, updated by the exchange's progress
// reports and given its outcome once the exchange returns. One recorded
// step ("upload"); no protecting snapshot, no revision. Runs on its task's
// worker thread while the task holds the line's place in the Unity work
// lane; the progress callback runs on that same thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/release/release_attempts.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kUploadStepKey = "upload";
inline constexpr std::string_view kUploadStepName = "Build and upload with the VRChat SDK";

// What the progress callback of one upload keeps between reports.
struct UploadProgressState {
  const ProductionService* service = nullptr;
  std::string run_id;
  std::string upload_id;
  TaskContext* task = nullptr;
  LastSdkProgress last;
};

// Records a new stage, fraction (kept only from 0 to 1) and status text on
// the upload's entry and publishes the task progress; ignores reports of
// unknown stages and exact repeats. Never fails: a record that cannot be
// read or saved is skipped and progress is still published.
void record_upload_progress(UploadProgressState& state, const SdkTaskProgress& report);

// Runs one upload of the line `run_id` as `avatar_name`. Success, or the
// error the task ends with: the gates' refusals, store failures, the
// exchange's own error (timeout, editor lost, cancellation), or
// receipt_invalid / upload_cancelled / upload_failed from the editor's
// answer.
Result<void, AppErrorV1> build_and_upload_line(const ProductionService& service, std::string_view run_id,
                                               std::string_view avatar_name, TaskContext& task);

}  // namespace kiv::orchestrator
