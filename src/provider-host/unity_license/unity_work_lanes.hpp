// What the Unity licence check needs of the Unity work lane and of the task
// runtime behind it.
//
// A check runs as a task admitted through the Unity work lane, which bounds
// how many Unity runs happen at once; the lane owner registers the command
// with the task runtime together with its idempotency record. The task body
// is called once on the task's own worker thread with a context through
// which it reports progress, asks whether it must stop and flags warnings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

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

// How a body ends: a result value (succeeded, or succeeded with warnings
// when flagged); no value (cancelled); or an error (failed).
using UnityLaneTaskOutcome = Result<std::optional<json::Value>, orchestrator::AppErrorV1>;
using UnityLaneTaskBody = std::function<UnityLaneTaskOutcome(UnityLaneTaskContext&)>;

struct UnityLaneSubmission {
  std::string correlation_id;
  UnityLaneTaskBody body;  // called once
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
