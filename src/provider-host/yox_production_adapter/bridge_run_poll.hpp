// Watching a production bridge run and explaining a failed one.
//
// While Unity runs, the bridge runner keeps asking `poll_bridge_run` whether
// to stop; at most twice a second the poll reads the Unity log's new text
// into the run's progress, reports it to the production step and answers
// whether the step was cancelled. When a run fails,
// `classify_bridge_run_failure` reads the head and tail of the run's Unity
// log and names what the user should do: activate a licence, let the
// Package Manager start, fix compile errors, or the runner's own text.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/records/unity_progress.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "unity-bridge/bridge/bridge_progress.hpp"
#include "unity-bridge/bridge/bridge_run.hpp"

namespace kiv::provider_host {

class WaitClock;

// The production step that runs a bridge command, as the line engine gives
// it: its key, its progress and its cancellation. Called from the thread
// that waits for Unity.
using ProductionStepContext = orchestrator::ProductionStepContext;

inline constexpr std::chrono::milliseconds kBridgePollInterval{500};
inline constexpr std::size_t kUnityLogHeadBytes = 65536;
inline constexpr std::size_t kUnityLogTailBytes = 524288;

// Per run: when the next poll is due ("Unity poll" lock) and the log
// observer ("Unity log" lock), always taken in that order.
struct BridgePollState {
  std::mutex poll_mutex;
  std::chrono::steady_clock::time_point next_due{};  // due at once
  std::mutex log_mutex;
  unity_bridge::BridgeRunObserver log;
};

// True when the run must stop. Returns at once while the next poll is not due.
bool poll_bridge_run(BridgePollState& state, const WaitClock& clock, ProductionStepContext& step);

// The adapter error for a failed run of `command_id` in `project`.
orchestrator::AppErrorV1 classify_bridge_run_failure(const unity_bridge::BridgeRunError& failure,
                                                     ProductionStepContext& step,
                                                     const std::filesystem::path& project,
                                                     std::string_view command_id);

}  // namespace kiv::provider_host
