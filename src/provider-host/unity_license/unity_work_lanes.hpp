// What the Unity licence check needs of the Unity work lane and of the task
// runtime behind it.
//
// A check runs as a task admitted through the Unity work lane, which bounds
// how many Unity runs happen at once; the lane owner registers the command
// with the task runtime together with its idempotency record. The check job
// talks to its running task through `UnityLaneTaskContext` (progress, the
// cancellation question, the warnings flag), so that it can be driven by
// the task runtime or by a test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/runtime/task_lane.hpp"
#include "orchestrator/runtime/task_runtime.hpp"

namespace kiv::provider_host {

// The running task, as its body sees it.
class UnityLaneTaskContext {
 public:
  virtual ~UnityLaneTaskContext() = default;
  // True when cancellation of the task was requested or the task is no
  // longer known.
  virtual bool is_task_cancellation_requested() = 0;
  // Journals a "task.progressed" event with this payload object.
  virtual void report_task_progress(const json::Value& payload) = 0;
  // A later successful completion is recorded as "succeeded_with_warnings".
  virtual void mark_task_succeeded_with_warnings() = 0;
};

// The task runtime's context of a running task.
class RuntimeTaskContext final : public UnityLaneTaskContext {
 public:
  explicit RuntimeTaskContext(orchestrator::TaskContext& context) : context_(context) {}
  bool is_task_cancellation_requested() override;
  void report_task_progress(const json::Value& payload) override;
  void mark_task_succeeded_with_warnings() override;

 private:
  orchestrator::TaskContext& context_;
};

// How a body ends: a result value (succeeded, or succeeded with warnings
// when flagged); no value (cancelled); or an error (failed).
using UnityLaneTaskOutcome = orchestrator::TaskBodyOutcome;

struct UnityLaneSubmission {
  std::string correlation_id;
  orchestrator::TaskBody body;
};

class UnityWorkLanes {
 public:
  virtual ~UnityWorkLanes() = default;
  // Registers the command as a task admitted through the Unity work lane,
  // exclusive and for no production line, with its idempotency record
  // (command kind, key, request fingerprint), which the task runtime checks.
  // A refusal is the runtime's error.
  virtual Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_unity_lane_task(
      UnityLaneSubmission submission, std::string_view command_kind, std::string_view idempotency_key,
      std::string_view request_fingerprint) = 0;
};

}  // namespace kiv::provider_host
