#include "provider-host/unity_license/unity_work_lanes.hpp"

namespace kiv::provider_host {

bool RuntimeTaskContext::is_task_cancellation_requested() {
  return orchestrator::is_task_cancellation_requested(context_);
}

void RuntimeTaskContext::report_task_progress(const json::Value& payload) {
  orchestrator::report_task_progress(context_, payload);
}

void RuntimeTaskContext::mark_task_succeeded_with_warnings() {
  orchestrator::mark_task_succeeded_with_warnings(context_);
}

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> TaskRuntimeUnityLanes::accept_unity_lane_task(
    UnityLaneSubmission submission, std::string_view command_kind, std::string_view idempotency_key,
    std::string_view request_fingerprint) {
  orchestrator::TaskCommand command;
  command.correlation_id = std::move(submission.correlation_id);
  command.body = std::move(submission.body);
  orchestrator::LaneAssignment lane{lane_, std::nullopt, true};
  std::lock_guard lock(accept_mutex_);
  return orchestrator::accept_idempotent_laned_task_command(runtime_, std::move(command), std::move(lane),
                                                            command_kind, idempotency_key, request_fingerprint);
}

}  // namespace kiv::provider_host
