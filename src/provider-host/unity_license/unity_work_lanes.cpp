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

}  // namespace kiv::provider_host
