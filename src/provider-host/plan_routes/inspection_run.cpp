#include "provider-host/plan_routes/inspection_run.hpp"

#include <cstdio>

#include "common/codec_io.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "provider-host/plan_routes/plan_execution.hpp"
#include "unity-bridge/bridge/bridge_runner.hpp"

namespace kiv::provider_host {

namespace detail_inspection_run {

using orchestrator::BridgeOperation;

struct Question {
  InspectionDimensionKind kind;
  BridgeOperation operation;
  std::uint8_t schema_version;
  const char* basis;
};

constexpr Question kQuestions[] = {
    {InspectionDimensionKind::Functional, BridgeOperation::ValidateAvatar, 1, "bridge_typed_checks"},
    {InspectionDimensionKind::Performance, BridgeOperation::AnalyzePerformance, 1, "bridge_local_estimate"},
    {InspectionDimensionKind::Dependencies, BridgeOperation::InspectAvatarReferences, 3, "bridge_typed_checks"},
    {InspectionDimensionKind::Lighting, BridgeOperation::InspectLighting, 3, "bridge_typed_checks"},
    {InspectionDimensionKind::UploadReadiness, BridgeOperation::InspectUploadReadiness, 3, "bridge_typed_checks"},
};

constexpr const char* kNoteBase = "性能维 basis=bridge_local_estimate 为本地结构估算，不是 VRChat 官方性能等级。";

json::Value member_or_null(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json::Value(nullptr) : *it;
}

std::string dimension_status(const json::Value& result) {
  std::string status = "pass";
  if (!result.is_object() || !result.contains("diagnostics") || !result["diagnostics"].is_array()) return status;
  for (const json::Value& diagnostic : result["diagnostics"]) {
    const json::Value severity = member_or_null(diagnostic, "severity");
    if (!severity.is_string()) continue;
    if (severity == "error") return "fail";
    if (severity == "warning") status = "warn";
  }
  return status;
}

}  // namespace detail_inspection_run

std::string_view to_string(InspectionDimensionKind kind) {
  switch (kind) {
    case InspectionDimensionKind::Functional:
      return "functional";
    case InspectionDimensionKind::Performance:
      return "performance";
    case InspectionDimensionKind::Dependencies:
      return "dependencies";
    case InspectionDimensionKind::Lighting:
      return "lighting";
    case InspectionDimensionKind::UploadReadiness:
      return "upload_readiness";
  }
  return "functional";
}

json::Value collect_inspection_checks(const json::Value& diagnostics) {
  using detail_inspection_run::member_or_null;
  json::Value checks = json::Value::array();
  for (const json::Value& diagnostic : diagnostics) {
    json::Value check = json::Value::object();
    check["code"] = member_or_null(diagnostic, "code");
    check["severity"] = member_or_null(diagnostic, "severity");
    check["message"] = member_or_null(diagnostic, "message");
    const json::Value metrics = member_or_null(diagnostic, "metrics");
    if (metrics.is_object()) check["metrics"] = metrics;
    checks.push_back(std::move(check));
  }
  return checks;
}

json::Value build_inspection_dimension(InspectionDimensionKind kind, std::string_view basis,
                                       const std::optional<json::Value>& result) {
  json::Value dimension = json::Value::object();
  dimension["kind"] = std::string(to_string(kind));
  if (!result) {
    dimension["status"] = "unavailable";
    dimension["basis"] = "none";
    dimension["checks"] = json::Value::array();
    return dimension;
  }
  const json::Value diagnostics = detail_inspection_run::member_or_null(*result, "diagnostics");
  json::Value checks = diagnostics.is_array() ? collect_inspection_checks(diagnostics) : json::Value::array();
  const json::Value data = detail_inspection_run::member_or_null(*result, "data");
  if (kind == InspectionDimensionKind::Performance && data.is_object()) {
    json::Value metrics = json::Value::object();
    for (const char* key : {"triangles", "materialSlots", "skinnedMeshRenderers", "bones"}) {
      auto it = data.find(key);
      if (it != data.end() && it->is_number()) metrics[key] = *it;
    }
    if (!metrics.empty() && !checks.empty()) checks[0]["metrics"] = std::move(metrics);
  }
  dimension["status"] = detail_inspection_run::dimension_status(*result);
  dimension["basis"] = std::string(basis);
  dimension["checks"] = std::move(checks);
  return dimension;
}

std::string overall_inspection_status(const json::Value& dimensions) {
  std::string overall = "pass";
  for (const json::Value& dimension : dimensions) {
    const json::Value status = detail_inspection_run::member_or_null(dimension, "status");
    if (status == "fail") return "fail";
    if (status == "warn" || status == "unavailable") overall = "warn";
  }
  return overall;
}

orchestrator::BridgeCommand new_inspection_bridge_request(std::string_view command_id, std::string_view run_label,
                                                          orchestrator::BridgeOperation operation,
                                                          std::string_view avatar_global_object_id) {
  orchestrator::BridgeCommand command;
  const bool typed = operation == orchestrator::BridgeOperation::InspectAvatarReferences ||
                     operation == orchestrator::BridgeOperation::InspectLighting ||
                     operation == orchestrator::BridgeOperation::InspectUploadReadiness;
  command.schema_version = typed ? 3 : 1;
  command.command_id = std::string(command_id);
  command.operation = operation;
  command.project_id = std::string(run_label);
  command.dry_run = true;
  command.payload.avatar_global_object_id = std::string(avatar_global_object_id);
  return command;
}

Result<json::Value, orchestrator::AppErrorV1> run_inspection_bridge_task(const InspectionRunServices& services,
                                                                         const InspectionRunRequest& request) {
  using namespace detail_inspection_run;
  const std::string id = orchestrator::make_time_ordered_uuid_text();
  const std::string run_label = "inspection-" + id;
  json::Value operations = json::Value::array();
  json::Value dimensions = json::Value::array();
  std::string unavailable;
  {
    // No plan job or material change drives the project while it is asked.
    KIV_TRY(project_manager::ProjectLock held,
            acquire_bridge_project_lock(request.project_path, services.provider_instance_id, request.correlation_id));
    ProjectLockRelease release{&held};
    int n = 0;
    for (const Question& question : kQuestions) {
      char command_id[16];
      std::snprintf(command_id, sizeof command_id, "-%02d", n++);
      const orchestrator::BridgeCommand command =
          new_inspection_bridge_request(id + command_id, run_label, question.operation, request.avatar_global_object_id);
      auto answered = services.bridge_runner->run(request.project_path, command);
      if (!answered) {
        if (!unavailable.empty()) unavailable += "、";
        unavailable += std::string(to_string(question.kind));
        dimensions.push_back(build_inspection_dimension(question.kind, question.basis, std::nullopt));
        continue;
      }
      json::Value operation = json::Value::object();
      operation["operation"] = std::string(orchestrator::to_string(question.operation));
      operation["commandId"] = command.command_id;
      operation["status"] = std::string(orchestrator::to_string(answered.value().status));
      operations.push_back(std::move(operation));
      dimensions.push_back(build_inspection_dimension(question.kind, question.basis, json::to_value(answered.value())));
    }
  }
  if (operations.empty()) {
    return Err(orchestrator::new_app_error("kiv.inspection.bridge_failed", orchestrator::ErrorCategory::ExternalFailure,
                                           "errors.inspection.bridgeFailed", request.correlation_id));
  }
  const std::string overall = overall_inspection_status(dimensions);
  std::string note = kNoteBase;
  if (!unavailable.empty()) note += "本次未观测维度（" + unavailable + "）以 unavailable 如实缺席。";

  json::Value document = json::Value::object();
  document["schemaVersion"] = "0.1";
  document["inspectionId"] = id;
  document["avatarRef"] = request.avatar_ref;
  document["performedAt"] = services.clock->format_now_rfc3339_millis();
  json::Value bridge = json::Value::object();
  bridge["editorVersion"] = request.configured_text;
  bridge["bridgeSchemaVersion"] = 3;
  bridge["operations"] = std::move(operations);
  document["bridge"] = std::move(bridge);
  document["dimensions"] = std::move(dimensions);
  document["overallStatus"] = overall;
  document["note"] = std::move(note);
  auto written = orchestrator::write_inspection_evidence(*services.store, id, document);
  if (!written) {
    return Err(orchestrator::app_error_with_param(
        orchestrator::new_app_error("kiv.inspection.store_failed", orchestrator::ErrorCategory::Internal,
                                    "errors.inspection.storeFailed", request.correlation_id),
        "detail", orchestrator::ParamValue(written.error().text)));
  }
  json::Value result = json::Value::object();
  result["kind"] = "inspection.requestRun";
  result["inspectionId"] = id;
  result["overallStatus"] = overall;
  return result;
}

}  // namespace kiv::provider_host
