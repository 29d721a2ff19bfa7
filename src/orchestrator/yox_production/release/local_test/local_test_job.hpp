// The local test job: the VRChat SDK inside a finished line's work project
// builds the avatar and starts it locally for testing, uploading nothing.
// Each attempt is a `LocalTestRecord` in the line's release record, created
// "running" before the editor exchange, updated with each new stage the
// editor reports and given its outcome once the exchange returns. One
// recorded step ("local_test"); no protecting snapshot, no revision. Runs on
// its task's worker thread inside the line's place in the Unity work lane.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/release/release_attempts.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kLocalTestStepKey = "local_test";
inline constexpr std::string_view kLocalTestStepName = "Build and test with the VRChat SDK";

// What the progress callback of one local test keeps between updates.
struct LocalTestProgressState {
  const ProductionService* service = nullptr;
  std::string run_id;
  std::string test_id;
  TaskContext* task = nullptr;
  LastSdkProgress last;
};

// Records a new stage and status text on the test's entry and publishes the
// task progress; ignores updates of unknown stages and exact repeats. Never
// fails: a record that cannot be read or saved is skipped.
void record_local_test_progress(LocalTestProgressState& state, const SdkTaskProgress& update);

// Runs one local test of the line `run_id`. Success, or the error the task
// ends with: the gates' refusals, store failures, the exchange's own error,
// or local_test_cancelled / local_test_failed from the editor's answer.
Result<void, AppErrorV1> build_and_test_line_locally(const ProductionService& service, std::string_view run_id,
                                                     TaskContext& task);

}  // namespace kiv::orchestrator
