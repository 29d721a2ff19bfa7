#include "provider-host/packages_routes/inspection_handoff_bodies.hpp"

#include "orchestrator/environment/probe_support.hpp"
#include "orchestrator/runtime/task_runtime.hpp"

namespace kiv::provider_host {

using orchestrator::ErrorCategory;
using orchestrator::TaskBodyOutcome;
using orchestrator::TaskContext;

orchestrator::TaskBody make_inspection_run_body(InspectionRun run, InspectionRunRequest request) {
  return [run = std::move(run), request = std::move(request)](TaskContext&) -> TaskBodyOutcome {
    auto outcome = run(request);
    if (!outcome) return Err(std::move(outcome).error());
    return std::optional<json::Value>(std::move(outcome).value());
  };
}

json::Value build_release_handoff_record(std::string_view build_id, std::string_view project_id,
                                         std::string_view exe_path, std::string_view editor_version,
                                         std::string_view occurred_at) {
  json::Value editor = json::Value::object();
  editor["exePath"] = std::string(exe_path);
  editor["version"] = std::string(editor_version);
  json::Value record = json::Value::object();
  record["schemaVersion"] = "0.2";
  record["buildId"] = std::string(build_id);
  record["projectId"] = std::string(project_id);
  record["editor"] = std::move(editor);
  record["occurredAt"] = std::string(occurred_at);
  return record;
}

json::Value build_release_inspection_record(std::string_view build_id, std::string_view project_id,
                                            std::string_view exe_path, std::string_view editor_version,
                                            std::string_view occurred_at) {
  json::Value handoff = build_release_handoff_record(build_id, project_id, exe_path, editor_version, occurred_at);
  json::Value record = json::Value::object();
  record["schemaVersion"] = "0.2";
  record["operation"] = "release.openForInspection";
  for (auto it = handoff.begin(); it != handoff.end(); ++it) {
    if (it.key() != "schemaVersion") record[it.key()] = std::move(it.value());
  }
  return record;
}

orchestrator::TaskBody make_handoff_launch_body(std::shared_ptr<ReleaseHandoffLauncher> launcher,
                                                HandoffRecordBuilder build_record,
                                                std::shared_ptr<const orchestrator::Clock> clock,
                                                HandoffLaunch launch) {
  return [launcher = std::move(launcher), build_record, clock = std::move(clock),
          launch = std::move(launch)](TaskContext& context) -> TaskBodyOutcome {
    if (orchestrator::is_task_cancellation_requested(context)) return std::optional<json::Value>();
    auto launched = launcher->launch_and_await_handshake(launch);
    if (!launched) {
      return Err(orchestrator::app_error_with_param(
          orchestrator::new_app_error_with_correlation(
              "kiv.job.handoff_launch_failed", ErrorCategory::ExternalFailure,
              "errors.releaseHandoff.launchFailed", launch.correlation_id),
          "detail", launched.error()));
    }
    if (*launched) {
      return Err(orchestrator::new_app_error_with_correlation(
          "kiv.task.timeout", ErrorCategory::ExternalFailure,
          "errors.releaseHandoff.handshakeTimeout", launch.correlation_id));
    }
    const std::string occurred_at = clock->format_now_rfc3339_millis();
    return std::optional<json::Value>(build_record(launch.build_id, launch.project_id,
                                                   orchestrator::path_text(launch.editor_exe),
                                                   launch.editor_version, occurred_at));
  };
}

}  // namespace kiv::provider_host
