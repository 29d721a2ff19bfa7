#include "provider-host/production_routes/production_intake.hpp"

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/records/build_record_store.hpp"
#include "orchestrator/records/intake_plan.hpp"
#include "project-manager/projects/tree_fingerprint.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/production_routes/production_commands.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/records/build_record_summary.hpp"
#include "unity-bridge/material_intake/material_intake_plan.hpp"
#include "unity-bridge/material_intake/source_inspection.hpp"

namespace kiv::provider_host {

namespace detail_production_intake {

ProductionAnswer answer_with(ProductionAnswer snapshot, const char* key, json::Value value,
                             std::optional<std::uint64_t> revision = std::nullopt) {
  if (!snapshot) return snapshot;
  json::Value envelope = std::move(snapshot).value();
  json::Value& answer = envelope["value"];
  answer[key] = std::move(value);
  if (revision) answer["revision"] = *revision;
  return envelope;
}

ProductionError complete_succeeded(const ProductionRouteServices& services, std::string_view task_id, json::Value result, bool& failed) {
  orchestrator::TaskUpdate::Complete complete;
  complete.state = orchestrator::TaskState::Succeeded;
  complete.result = std::move(result);
  auto done = orchestrator::update_stored_task_at_current_revision(*services.tasks.store, *services.tasks.clock, task_id,
                                                                   orchestrator::TaskUpdate{std::move(complete)});
  failed = !done;
  return done ? ProductionError{} : map_store_error_to_persistence_error(done.error());
}

}  // namespace detail_production_intake

ProductionAnswer handle_start_inspection(const ProductionRouteServices& services, const json::Value& payload, std::string_view command_id,
                                         std::string_view request_id, std::string_view correlation_id) {
  const auto source_folder = production_required_text(payload, "sourceFolder");
  const auto project_root = production_required_text(payload, "projectRoot");
  const auto output_root = production_required_text(payload, "artifactOutputRoot");
  const auto project_id = production_required_text(payload, "projectId");
  // Each folder's own fault first (an empty one among them), so that the
  // refusal says what is wrong with it.
  for (const char* key : {"sourceFolder", "projectRoot", "artifactOutputRoot"}) {
    if (auto fault = payload_path_param_fault(payload, key)) {
      ProductionError refused = production_invalid_params();
      refused.reason = std::move(fault);
      return Err(std::move(refused));
    }
  }
  if (!source_folder || !project_root || !output_root || !project_id) return Err(production_invalid_params());

  json::Value parameters = json::Value::object();
  parameters["kind"] = "production.startInspection";
  parameters["commandId"] = std::string(command_id);
  parameters["sourceFolder"] = *source_folder;
  parameters["projectRoot"] = *project_root;
  parameters["artifactOutputRoot"] = *output_root;
  parameters["projectId"] = *project_id;
  ProductionCommandOutcome accepted = accept_production_command(services, "production.startInspection", command_id,
                                                                parameters, request_id, correlation_id);
  if (auto* refused = std::get_if<ProductionError>(&accepted)) return Err(std::move(*refused));
  if (auto* ready = std::get_if<ProductionCommandReady>(&accepted)) return std::move(ready->envelope);
  const std::string task_id = std::get<ProductionCommandNew>(accepted).task_id;

  auto inspected = unity_bridge::inspect_material_source(*source_folder, correlation_id);
  if (!inspected) return Err(fail_production_task_stage(services, task_id, std::move(inspected).error()));
  const json::Value document = json::to_value(inspected.value());

  const std::string inspection_id = make_domain_record_id("insp");
  json::Value binding = json::Value::object();
  binding["sourceFolder"] = *source_folder;
  binding["projectRoot"] = *project_root;
  binding["artifactOutputRoot"] = *output_root;
  binding["projectId"] = *project_id;
  binding["createdAt"] = services.tasks.clock->format_now_rfc3339_millis();
  auto inserted = orchestrator::insert_production_domain_record(
      *services.tasks.store, inspection_id, "inspection", task_id, document.dump(), binding.dump(),
      services.tasks.clock->format_now_rfc3339_millis());
  if (!inserted) return Err(map_store_error_to_persistence_error(inserted.error()));

  json::Value result = json::Value::object();
  result["inspectionId"] = inspection_id;
  bool failed = false;
  ProductionError stored = detail_production_intake::complete_succeeded(services, task_id, std::move(result), failed);
  if (failed) return Err(std::move(stored));
  return detail_production_intake::answer_with(production_task_answer(services, task_id, request_id), "inspectionId",
                                               inspection_id);
}

ProductionAnswer handle_request_plan(const ProductionRouteServices& services, const json::Value& payload, std::string_view command_id,
                                     std::string_view request_id, std::string_view correlation_id) {
  const auto inspection_id = production_required_text(payload, "inspectionId");
  const auto mode_text = production_required_text(payload, "mode");
  if (!inspection_id || !mode_text) return Err(production_invalid_params());
  auto mode = orchestrator::read_material_entry_mode_text(*mode_text);
  if (!mode) return Err(production_invalid_params());

  KIV_TRY(orchestrator::ProductionDomainRecord inspection,
          read_domain_record_of_kind(*services.tasks.store, *inspection_id, "inspection"));
  const std::string source_folder = json::text_member(inspection.binding, "sourceFolder");
  const std::string project_root = json::text_member(inspection.binding, "projectRoot");
  const std::string project_id = json::text_member(inspection.binding, "projectId");
  if (source_folder.empty() || project_root.empty() || project_id.empty()) {
    return Err(production_record_invalid());
  }
  auto hashed = project_manager::hash_project_tree_v1(common::path_from_utf8(project_root), {"Assets", "Packages", "ProjectSettings"});
  if (!hashed) {
    return Err(map_store_error_to_persistence_error(project_fingerprint_store_error(hashed.error().to_string())));
  }
  const std::string fingerprint = hashed.value().value_or(std::string());
  auto source = orchestrator::read_source_folder_inspection(inspection.document);
  if (!source) {
    return Err(production_error("kiv.production.inspection_mismatch", "errors.production.inspectionMismatch",
                                "validation"));
  }

  json::Value parameters = json::Value::object();
  parameters["commandId"] = std::string(command_id);
  parameters["inspectionId"] = *inspection_id;
  parameters["mode"] = *mode_text;
  ProductionCommandOutcome accepted = accept_production_command(services, "production.requestPlan", command_id,
                                                                parameters, request_id, correlation_id);
  if (auto* refused = std::get_if<ProductionError>(&accepted)) return Err(std::move(*refused));
  if (auto* ready = std::get_if<ProductionCommandReady>(&accepted)) return std::move(ready->envelope);
  const std::string task_id = std::get<ProductionCommandNew>(accepted).task_id;

  auto plan = unity_bridge::build_material_intake_plan_for_project(mode.value(), project_id, fingerprint,
                                                                   std::move(source).value(), common::path_from_utf8(project_root),
                                                                   correlation_id);
  if (!plan) return Err(fail_production_task_stage(services, task_id, std::move(plan).error()));
  const json::Value document = json::to_value(plan.value());

  bool failed = false;
  ProductionError stored = detail_production_intake::complete_succeeded(services, task_id, document, failed);
  if (failed) return Err(std::move(stored));
  const std::string domain_plan_id = make_domain_record_id("plan");
  auto task = orchestrator::read_stored_task(*services.tasks.store, task_id);
  if (!task) return Err(map_store_error_to_persistence_error(task.error()));
  if (!task.value()) return Err(production_error("kiv.task.not_found", "errors.provider.persistence", "validation"));
  const std::uint64_t revision = task.value()->revision;

  json::Value binding = json::Value::object();
  binding["inspectionId"] = *inspection_id;
  binding["revision"] = revision;
  auto first = orchestrator::insert_production_domain_record(*services.tasks.store, domain_plan_id, "plan", task_id,
                                                             document.dump(), binding.dump(),
                                                             services.tasks.clock->format_now_rfc3339_millis());
  if (!first) return Err(map_store_error_to_persistence_error(first.error()));
  binding["domainPlanId"] = domain_plan_id;
  auto second = orchestrator::insert_production_domain_record(*services.tasks.store, plan.value().plan_id, "plan",
                                                              task_id, document.dump(), binding.dump(),
                                                              services.tasks.clock->format_now_rfc3339_millis());
  if (!second) return Err(map_store_error_to_persistence_error(second.error()));
  return detail_production_intake::answer_with(production_task_answer(services, task_id, request_id), "planId",
                                               domain_plan_id, revision);
}

ProductionAnswer respond_production_document(orchestrator::TaskStore& store, const json::Value& payload,
                                             std::string_view request_id, std::string_view kind,
                                             std::string_view param_name) {
  const auto id = production_required_text(payload, param_name);
  if (!id) return Err(production_invalid_params());
  KIV_TRY(orchestrator::ProductionDomainRecord record, read_domain_record_of_kind(store, *id, kind));
  auto task = orchestrator::read_stored_task(store, record.task_id);
  if (!task) return Err(map_store_error_to_persistence_error(task.error()));
  const std::string state_text =
      task.value() ? std::string(orchestrator::to_string(task.value()->state)) : std::string("unknown");

  json::Value document;
  if (kind == "inspection") {
    auto inspection = orchestrator::read_source_folder_inspection(record.document);
    if (!inspection) return Err(production_record_invalid());
    document = json::to_value(unity_bridge::copy_source_folder_inspection(
        *id, json::text_member(record.binding, "createdAt"), inspection.value()));
  } else {
    const std::string inspection_id = json::text_member(record.binding, "inspectionId");
    std::uint64_t revision = 0;
    if (record.binding.is_object() && record.binding.contains("revision")) {
      revision = read_unsigned_integer(record.binding["revision"]).value_or(0);
    }
    auto plan = orchestrator::read_material_intake_plan(record.document);
    if (!plan) return Err(production_record_invalid());
    orchestrator::PlanDocument built = unity_bridge::build_material_intake_plan(inspection_id, revision, plan.value());
    built.plan_id = *id;
    document = json::to_value(built);
  }
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["taskId"] = record.task_id;
  value["state"] = state_text;
  value[std::string(kind)] = std::move(document);
  return build_ok_response_envelope(request_id, std::move(value));
}

ProductionAnswer respond_build_record(const ProductionJobsService& service, const json::Value& payload,
                                      std::string_view request_id) {
  const auto id = production_required_text(payload, "buildRecordId");
  if (!id) return Err(production_invalid_params());
  auto record = orchestrator::read_build_record(service.build_records_folder, *id);
  if (!record) return Err(production_record_not_found());
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["buildRecord"] = json::to_value(summarize_build_record(record.value()));
  return build_ok_response_envelope(request_id, std::move(value));
}

}  // namespace kiv::provider_host
