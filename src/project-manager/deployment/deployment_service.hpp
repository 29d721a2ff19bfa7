// The deployment service: plans an intent on request, and accepts the
// execution of a plan the user confirmed by its digest as a task of the
// task runtime. The task re-plans, refuses a changed digest or a step that
// needs inspection, hands each installing step to the backend, stops at the
// first step the user must do by hand (or at the Unity Hub hand-off), and
// plans again to verify. One deployment body runs at a time per process.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/deployment/deployment_backend.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/runtime/task_runtime.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kExecuteDeploymentMethod = "environment.executeDeployment";
inline constexpr std::string_view kDeploymentMessageKey = "errors.deployment.failed";

struct DeploymentService {
  std::shared_ptr<orchestrator::DeploymentBackend> backend;
  orchestrator::TaskRuntimePtr runtime;
  std::shared_ptr<std::atomic<bool>> busy;
};

std::shared_ptr<DeploymentService> new_deployment_service(std::shared_ptr<orchestrator::DeploymentBackend> backend,
                                                          orchestrator::TaskRuntimePtr runtime);

// Validates the intent first (no backend call on an invalid one), then plans.
Result<orchestrator::DeploymentPlan, std::string> plan_deployment_for_intent(DeploymentService& service,
                                                                             const orchestrator::DeploymentIntent& intent);

// Checks the intent, the command id (1 to 128 bytes, no control character)
// and the digest (64 lower-case hex digits), then submits the deployment
// task with the command id as idempotency key. Nothing is planned here.
Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_deployment_execution(
    DeploymentService& service, const orchestrator::DeploymentIntent& intent, std::string_view confirmed_digest,
    std::string_view command_id, std::string_view correlation_id);

// The compact text [intent, "digest"] kept with the command for its
// idempotency check.
std::string deployment_request_text(const orchestrator::DeploymentIntent& normalized_intent,
                                    std::string_view confirmed_digest);

// Whether a command id is 1 to 128 bytes without a control character.
bool is_deployment_command_id(std::string_view command_id);

// The error record of a deployment code: its category by the code,
// messageKey "errors.deployment.failed", recoverable, not retryable.
orchestrator::AppErrorV1 deployment_failure(std::string_view code, std::string_view correlation_id);
// The same with the param "component".
orchestrator::AppErrorV1 deployment_step_failure(std::string_view correlation_id, const orchestrator::DeploymentStep& step,
                                                 std::string_view code);

// {"completed", "total", "messageKey" "deployment.actions.<action>",
//  "params" {"operation", "component", "action", "phase"}}.
json::Value build_deployment_progress(const orchestrator::DeploymentStep& step, std::size_t completed,
                                      std::size_t total, std::string_view phase);

// The body of one deployment task.
struct DeploymentTaskInput {
  std::string correlation_id;
  orchestrator::DeploymentIntent intent;  // normalised
  std::string confirmed_digest;
  std::shared_ptr<std::atomic<bool>> busy;
  std::shared_ptr<orchestrator::DeploymentBackend> backend;
};
orchestrator::TaskBodyOutcome run_deployment(const DeploymentTaskInput& input, orchestrator::TaskContext& context);

}  // namespace kiv::project_manager
