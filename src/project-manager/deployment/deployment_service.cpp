/*
 * Turns a confirmed deployment intent into a runtime task and runs it step by step, giving back
 * either an error record or a JSON outcome document. Accepting checks the request and packs a
 * self-contained task input; the planning happens later, inside the task body. That body takes the
 * shared busy flag, plans, compares digests, then walks the steps, sending progress before and
 * after the work. Cancellation is polled between these actions and through the callback handed to
 * the backend. The helpers build the outcome documents and map error codes to categories.
 */
#include "project-manager/deployment/deployment_service.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"
#include "orchestrator/records/unity_editor_step.hpp"
#include "orchestrator/records/deployment_validation.hpp"
#include "project-manager/deployment/deployment_planning.hpp"

namespace kiv::project_manager {

using orchestrator::AppErrorV1;
using orchestrator::DeploymentAction;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentIntent;
using orchestrator::DeploymentPlan;
using orchestrator::DeploymentStep;
using orchestrator::ErrorCategory;
using orchestrator::TaskBodyOutcome;
using orchestrator::TaskContext;

namespace detail_deployment_service {

constexpr std::string_view kSchema = orchestrator::kDeploymentPlanSchemaVersion;
constexpr std::string_view kCancelledCode = "kiv.deployment.cancelled";
constexpr std::string_view kHubFallbackCode = "kiv.deployment.hub_fallback_required";

// Codes reported as ExternalFailure. The array size is written out, so a new code needs the 16
// raised as well; a code left out of this list falls through to another category.
constexpr std::array<std::string_view, 16> kExternalFailureCodes = {
    "kiv.deployment.process_failed",          "kiv.deployment.install_failed",
    "kiv.deployment.elevation_required",      "kiv.deployment.elevation_declined",
    "kiv.deployment.verification_failed",     "kiv.deployment.installer_timed_out",
    "kiv.deployment.cli_acquisition_failed",  "kiv.deployment.cli_integrity_failed",
    "kiv.deployment.vendor_install_failed",   "kiv.deployment.vendor_result_unreadable",
    "kiv.deployment.installer_download_failed", "kiv.deployment.installer_integrity_failed",
    "kiv.deployment.editor_download_failed",  "kiv.deployment.editor_integrity_failed",
    "kiv.deployment.editor_source_changed",   "kiv.deployment.editor_registration_failed",
};

// Tests run from general to specific and the first match wins. "kiv.deployment.invalid_location"
// contains "invalid_" and is Validation, "kiv.deployment.install_failed" is found in the list, and
// "kiv.deployment.plan_changed" or "kiv.deployment.busy" match nothing and end as Conflict. An
// unknown code is therefore a Conflict too.
ErrorCategory deployment_category(std::string_view code) {
  if (code.find("invalid_") != std::string_view::npos) return ErrorCategory::Validation;
  if (std::find(kExternalFailureCodes.begin(), kExternalFailureCodes.end(), code) != kExternalFailureCodes.end()) {
    return ErrorCategory::ExternalFailure;
  }
  if (code == "kiv.deployment.unsupported_platform" || code == "kiv.deployment.installer_unavailable") {
    return ErrorCategory::Dependency;
  }
  return ErrorCategory::Conflict;
}

// Upper-case hex is refused because the digest is later compared with the plan's lower-case text
// byte for byte.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Sets the busy flag back to false on every way out of the body that set it.
class BusyRelease {
 public:
  // Construct this only after the flag was won. Built earlier, a refused body would clear the flag
  // of the one still running.
  explicit BusyRelease(std::atomic<bool>& flag) : flag_(flag) {}
  ~BusyRelease() { flag_.store(false); }
  // A copy would clear the flag when the first of the two is destroyed, while the body is still at
  // work.
  BusyRelease(const BusyRelease&) = delete;
  BusyRelease& operator=(const BusyRelease&) = delete;

 private:
  // Held by reference, so the flag must outlive this object; in run_deployment the task input's
  // shared pointer keeps it alive.
  std::atomic<bool>& flag_;
};

// The fields shared by the three outcome documents; the callers add the rest, among them
// "prerequisitesReady", which is true only in the verified one.
json::Value document_head(std::string_view outcome) {
  json::Value doc = json::Value::object();
  doc["schemaVersion"] = std::string(kSchema);
  doc["operation"] = std::string(kExecuteDeploymentMethod);
  doc["outcome"] = std::string(outcome);
  return doc;
}

// The plan stopped at this step, so the prerequisites are reported as not ready even when earlier
// steps were completed.
json::Value manual_step_document(const DeploymentStep& step) {
  json::Value doc = document_head("manual_required");
  doc["nextStep"] = to_json_value(step);
  doc["prerequisitesReady"] = false;
  doc["functionalVerification"] = "not_run";
  return doc;
}

// The plan holds an editor install step at this point, not a Hub step, so the step shown to the
// user is put together here. The activities collected while the editor install ran are passed
// along, so the reader can see which sources and installations failed before the hand-off.
json::Value hub_handoff_document(json::Value source_failures, json::Value installation_failures) {
  DeploymentStep hub;
  hub.component = "unity_hub";
  hub.action = DeploymentAction::ManualInstall;
  hub.reason = orchestrator::DeploymentReason::Missing;
  hub.official_url = std::string(unity_download_page());
  json::Value doc = document_head("manual_required");
  doc["sourceFailures"] = std::move(source_failures);
  doc["installationFailures"] = std::move(installation_failures);
  doc["handoff"] = "unity_hub";
  doc["handoffUrl"] = std::string(orchestrator::kEditorHubFallbackUrl);
  doc["nextStep"] = to_json_value(hub);
  doc["prerequisitesReady"] = false;
  doc["functionalVerification"] = "not_run";
  return doc;
}

// Expects the plan made after the work, not the confirmed one, so "editor" describes what was
// observed at the end. It is null when that plan has no Unity editor entry.
json::Value verified_document(const DeploymentPlan& plan) {
  json::Value doc = document_head("prerequisites_verified");
  orchestrator::DeploymentStepCursor cursor = plan.steps.begin();
  const DeploymentStep* editor = orchestrator::find_next_unity_editor_entry(cursor, plan.steps.end());
  doc["editor"] = editor != nullptr ? to_json_value(*editor) : json::Value(nullptr);
  doc["prerequisitesReady"] = true;
  doc["functionalVerification"] = "not_run";
  return doc;
}

// Steps with these actions cannot start without an installer in the plan. For other actions a
// missing installer is accepted and passed on to the backend as it is.
bool needs_installer(DeploymentAction action) {
  return action == DeploymentAction::InstallEditor || action == DeploymentAction::AddAndroidModules ||
         action == DeploymentAction::InstallUnityCli;
}

// What an activity report works on while one step runs.
struct StepReportContext {
  TaskContext& task;
  json::Value source_failures = json::Value::array();
  json::Value installation_failures = json::Value::array();
  const DeploymentStep& step;
  std::size_t index;
  std::size_t total;
};

// Returning a code tells the backend that the task was cancelled; an empty result lets it go on.
// Cancellation is checked on both sides of the report, so a request arriving while progress is
// sent is answered in the same call.
std::optional<orchestrator::DeploymentErrorCode> report_deployment_activity(StepReportContext& ctx,
                                                                            const DeploymentActivity& activity) {
  if (orchestrator::is_task_cancellation_requested(ctx.task)) return std::string(kCancelledCode);
  json::Value value = to_json_value(activity);
  // The value is copied into the list, not moved, because its fields are still needed for the
  // progress message below.
  if (activity.phase == orchestrator::ActivityPhase::InstallationFailed) ctx.installation_failures.push_back(value);
  if (activity.phase == orchestrator::ActivityPhase::SourceFailed) ctx.source_failures.push_back(value);
  json::Value progress = build_deployment_progress(ctx.step, ctx.index, ctx.total, "started");
  json::Value& params = progress["params"];
  // The activity's fields are laid over the step's own params, so for a key present in both the
  // activity's value wins.
  for (auto it = value.begin(); it != value.end(); ++it) params[it.key()] = it.value();
  orchestrator::report_task_progress(ctx.task, std::move(progress));
  if (orchestrator::is_task_cancellation_requested(ctx.task)) return std::string(kCancelledCode);
  return std::nullopt;
}

// Cancellation is neither an error nor a result: the outcome succeeds but carries no document.
TaskBodyOutcome stopped() { return std::optional<json::Value>(); }

}  // namespace detail_deployment_service

namespace ds = detail_deployment_service;

std::shared_ptr<DeploymentService> new_deployment_service(std::shared_ptr<orchestrator::DeploymentBackend> backend,
                                                          orchestrator::TaskRuntimePtr runtime) {
  auto service = std::make_shared<DeploymentService>();
  service->backend = std::move(backend);
  service->runtime = std::move(runtime);
  // The flag is created once per service object and shared with its tasks through the input, so
  // two services would not exclude each other.
  service->busy = std::make_shared<std::atomic<bool>>(false);
  return service;
}

AppErrorV1 deployment_failure(std::string_view code, std::string_view correlation_id) {
  AppErrorV1 error;
  error.code = std::string(code);
  error.category = ds::deployment_category(code);
  error.message_key = std::string(kDeploymentMessageKey);
  error.recoverable = true;
  error.retryable = false;
  error.correlation_id = std::string(correlation_id);
  return error;
}

// Used for failures that belong to one step. Failures of the whole run, such as a changed plan, go
// through deployment_failure and name no component.
AppErrorV1 deployment_step_failure(std::string_view correlation_id, const DeploymentStep& step, std::string_view code) {
  AppErrorV1 error = deployment_failure(code, correlation_id);
  error.params = orchestrator::ParamMap{{"component", step.component}};
  return error;
}

// `completed` counts finished steps, not the current one. With three steps, the second is sent as
// 1 of 3 when "started" and 2 of 3 when "verified".
json::Value build_deployment_progress(const DeploymentStep& step, std::size_t completed, std::size_t total,
                                      std::string_view phase) {
  const std::string action(orchestrator::to_string(step.action));
  json::Value params = json::Value::object();
  params["operation"] = std::string(kExecuteDeploymentMethod);
  params["component"] = step.component;
  params["action"] = action;
  params["phase"] = std::string(phase);
  json::Value progress = json::Value::object();
  progress["completed"] = static_cast<std::uint64_t>(completed);
  progress["total"] = static_cast<std::uint64_t>(total);
  progress["messageKey"] = "deployment.actions." + action;
  progress["params"] = std::move(params);
  return progress;
}

// The length is counted in bytes, so 128 is accepted and 129 refused, and characters outside ASCII
// use up more than one.
bool is_deployment_command_id(std::string_view command_id) {
  return !command_id.empty() && command_id.size() <= 128 && !common::contains_control(command_id);
}

// Expects the normalised intent. Purposes or tools listed in a different order then give the same
// text, so a repeated request is recognised as the same one.
std::string deployment_request_text(const DeploymentIntent& normalized_intent, std::string_view confirmed_digest) {
  json::Value text = json::Value::array();
  text.push_back(to_json_value(normalized_intent));
  text.push_back(std::string(confirmed_digest));
  return json::write_compact(text);
}

Result<DeploymentPlan, std::string> plan_deployment_for_intent(DeploymentService& service,
                                                               const DeploymentIntent& intent) {
  if (auto valid = orchestrator::validate_deployment_intent(intent); !valid) return Err(std::string(valid.error()));
  return plan_deployment(*service.backend, intent);
}

// Refuses bad input at once, before a task exists. A digest that is well formed but out of date
// passes here and is caught by run_deployment.
Result<orchestrator::CommandAcceptedV1, AppErrorV1> accept_deployment_execution(DeploymentService& service,
                                                                               const DeploymentIntent& intent,
                                                                               std::string_view confirmed_digest,
                                                                               std::string_view command_id,
                                                                               std::string_view correlation_id) {
  if (auto valid = orchestrator::validate_deployment_intent(intent); !valid) {
    return Err(deployment_failure(valid.error(), correlation_id));
  }
  if (!is_deployment_command_id(command_id) || !ds::is_lower_hex_digest(confirmed_digest)) {
    return Err(deployment_failure("kiv.deployment.invalid_confirmation", correlation_id));
  }
  // The input owns its strings and shares the flag and the backend, so the task does not need the
  // service object or the caller's arguments to stay alive.
  DeploymentTaskInput input{std::string(correlation_id), normalize_deployment_intent(intent),
                            std::string(confirmed_digest), service.busy, service.backend};
  // Must be built before the input is moved into the task body below, which would leave the intent
  // and the digest empty or unspecified.
  const std::string request_text = deployment_request_text(input.intent, input.confirmed_digest);
  orchestrator::TaskCommand command;
  command.correlation_id = std::string(correlation_id);
  command.body = [input = std::move(input)](TaskContext& context) { return run_deployment(input, context); };
  return orchestrator::accept_idempotent_task_command(service.runtime, std::move(command), kExecuteDeploymentMethod,
                                                      command_id, request_text);
}

// Once the busy flag is won, every return goes through BusyRelease. The steps run in plan order,
// and the first manual, failed or cancelled one ends the run; completed steps are not rolled back
// here.
TaskBodyOutcome run_deployment(const DeploymentTaskInput& input, TaskContext& context) {
  bool expected = false;
  // Tests and sets the flag in one atomic operation, so of two bodies starting together one wins
  // and the other ends with the busy error instead of waiting.
  if (!input.busy->compare_exchange_strong(expected, true)) {
    return Err(deployment_failure("kiv.deployment.busy", input.correlation_id));
  }
  ds::BusyRelease release(*input.busy);
  const auto should_stop = [&context] { return orchestrator::is_task_cancellation_requested(context); };

  auto planned = plan_deployment(*input.backend, input.intent);
  if (!planned) return Err(deployment_failure(planned.error(), input.correlation_id));
  const DeploymentPlan plan = std::move(planned).value();
  // The machine may have changed since the user confirmed. The digest covers the intent, steps,
  // installer and policy, so a difference in one of them stops the run before anything is
  // installed.
  if (plan.digest != input.confirmed_digest) {
    return Err(deployment_failure("kiv.deployment.plan_changed", input.correlation_id));
  }
  // Looks through the whole plan first, so that a later step needing inspection does not leave
  // earlier ones already installed.
  if (std::any_of(plan.steps.begin(), plan.steps.end(),
                  [](const DeploymentStep& s) { return s.action == DeploymentAction::Inspect; })) {
    return Err(deployment_failure("kiv.deployment.inspect_required", input.correlation_id));
  }

  const std::size_t total = plan.steps.size();
  for (std::size_t i = 0; i < total; ++i) {
    const DeploymentStep& step = plan.steps[i];
    if (should_stop()) return ds::stopped();
    orchestrator::report_task_progress(context, build_deployment_progress(step, i, total, "started"));
    if (should_stop()) return ds::stopped();
    // A manual step ends the task with warnings and a document naming that step. Steps after it
    // are not attempted, and the final verification is not reached.
    if (step.action == DeploymentAction::ManualInstall || step.action == DeploymentAction::Inspect) {
      orchestrator::mark_task_succeeded_with_warnings(context);
      return std::optional<json::Value>(ds::manual_step_document(step));
    }
    // A retained step has no work to do and goes straight to its "verified" report.
    if (step.action != DeploymentAction::Retain) {
      if (ds::needs_installer(step.action) && !plan.installer) {
        return Err(deployment_failure("kiv.deployment.installer_unavailable", input.correlation_id));
      }
      // Created anew for each step, so the failure lists handed over at a Hub fallback come from
      // that editor install alone.
      ds::StepReportContext report{context, json::Value::array(), json::Value::array(), step, i, total};
      // Captures the local report by reference, so the backend may call it only while execute_step
      // is running.
      const orchestrator::DeploymentActivityCallback callback = [&report](const DeploymentActivity& activity) {
        const DeploymentActivity copy = activity;
        return ds::report_deployment_activity(report, copy);
      };
      auto done = input.backend->execute_step(input.intent, step, plan.installer, callback);
      // Checked before the result is read: a cancelled step usually comes back as an error, and it
      // should end as stopped, not as a failure.
      if (should_stop()) return ds::stopped();
      if (!done) {
        // The fallback code has this meaning for an editor install alone. From another action it
        // is reported as an ordinary step failure.
        if (done.error() == ds::kHubFallbackCode && step.action == DeploymentAction::InstallEditor) {
          if (should_stop()) return ds::stopped();
          orchestrator::mark_task_succeeded_with_warnings(context);
          return std::optional<json::Value>(
              ds::hub_handoff_document(std::move(report.source_failures), std::move(report.installation_failures)));
        }
        return Err(deployment_step_failure(input.correlation_id, step, done.error()));
      }
    }
    if (should_stop()) return ds::stopped();
    // Here "verified" means that the backend reported success or the step was retained; the
    // machine itself is observed again after the loop.
    orchestrator::report_task_progress(context, build_deployment_progress(step, i + 1, total, "verified"));
  }

  // Verify without the reinstall request: a reinstalled tool that is now in
  // place plans as "retain" only when it is no longer asked to be reinstalled.
  DeploymentIntent verify_intent = input.intent;
  verify_intent.reinstall_tools.clear();
  // Observes the machine afresh instead of trusting the step results. A plan without steps skips
  // the loop and still comes through here.
  auto verified = plan_deployment(*input.backend, verify_intent);
  if (!verified) return Err(deployment_failure(verified.error(), input.correlation_id));
  if (!verified->prerequisites_ready) {
    return Err(deployment_failure("kiv.deployment.verification_failed", input.correlation_id));
  }
  return std::optional<json::Value>(ds::verified_document(*verified));
}

}  // namespace kiv::project_manager
