#include "provider-host/production_routes/production_routes.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

#include "provider-host/host/host_state.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/production_routes/material_change.hpp"
#include "provider-host/production_routes/production_intake.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_production_routes {

const json::Value* param_at(const json::Value& payload, std::string_view name) {
  if (!payload.is_object()) return nullptr;
  auto params = payload.find("params");
  if (params == payload.end() || !params->is_object()) return nullptr;
  auto it = params->find(std::string(name));
  return it == params->end() ? nullptr : &*it;
}

}  // namespace detail_production_routes

ProductionError production_error(std::string_view code, std::string_view message_key,
                                 std::string_view category) {
  return ProductionError{std::string(code), std::string(message_key), std::string(category), std::nullopt};
}

ProductionError production_invalid_params() {
  return production_error("kiv.production.invalid_params", "errors.production.invalidParams", "validation");
}
ProductionError production_record_not_found() {
  return production_error("kiv.production.record_not_found", "errors.production.recordNotFound", "validation");
}
ProductionError production_record_invalid() {
  return production_error("kiv.production.record_invalid", "errors.production.recordInvalid", "validation");
}

ProductionError map_store_error_to_persistence_error(const orchestrator::TaskStoreError& error) {
  using Kind = orchestrator::TaskStoreError::Kind;
  std::string_view code = "kiv.provider.persistence_failed";
  std::string_view category = "internal";
  switch (error.kind()) {
    case Kind::RevisionConflict:
      code = "kiv.task.revision_conflict";
      category = "conflict";
      break;
    case Kind::UnknownTask:
      code = "kiv.task.not_found";
      category = "validation";
      break;
    case Kind::IdempotencyConflict:
      code = "kiv.command.id_conflict";
      category = "conflict";
      break;
    case Kind::LeaseFenceMismatch:
      code = "kiv.project.lease_conflict";
      break;
    case Kind::LeaseInspectionRequired:
      code = "kiv.project.inspect_required";
      break;
    default:
      break;
  }
  return production_error(code, "errors.provider.persistence", category);
}

orchestrator::TaskStoreError plan_json_store_error() {
  return orchestrator::TaskStoreError::CorruptValue{"plan", "json"};
}
orchestrator::TaskStoreError inspection_json_store_error() {
  return orchestrator::TaskStoreError::CorruptValue{"inspection", "json"};
}
orchestrator::TaskStoreError project_fingerprint_store_error(std::string detail) {
  return orchestrator::TaskStoreError::CorruptValue{"project fingerprint", std::move(detail)};
}

std::optional<std::string> production_text_param(const json::Value& payload, std::string_view name) {
  const json::Value* value = detail_production_routes::param_at(payload, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> production_required_text(const json::Value& payload, std::string_view name) {
  auto text = production_text_param(payload, name);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::string production_command_id(const json::Value& payload) {
  return request_command_id(payload).value_or(std::string());
}

std::optional<std::uint64_t> read_unsigned_integer(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const std::int64_t signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

Result<orchestrator::ProductionDomainRecord, ProductionError> read_domain_record_of_kind(
    orchestrator::TaskStore& store, std::string_view domain_id, std::string_view kind) {
  auto read = orchestrator::read_production_domain_record(store, domain_id);
  if (!read) return Err(map_store_error_to_persistence_error(read.error()));
  std::optional<orchestrator::ProductionDomainRecord> record = std::move(read).value();
  if (!record || record->kind != kind) return Err(production_record_not_found());
  return std::move(*record);
}

std::string format_domain_record_id(std::string_view prefix, std::uint64_t nanoseconds) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(nanoseconds));
  return std::string(prefix) + "-" + digits;
}

std::string make_domain_record_id(std::string_view prefix) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return format_domain_record_id(prefix, nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos));
}

ProductionError fail_production_task_stage(const ProductionRouteServices& services, std::string_view task_id,
                                           orchestrator::AppErrorV1 error) {
  orchestrator::TaskUpdate::Complete complete;
  complete.state = orchestrator::TaskState::Failed;
  complete.error = std::move(error);
  (void)orchestrator::update_stored_task_at_current_revision(*services.tasks.store, *services.tasks.clock, task_id,
                                                             orchestrator::TaskUpdate{std::move(complete)});
  return production_error("kiv.production.stage_failed", "errors.production.stageFailed", "external_failure");
}

ProductionAnswer production_task_answer(const ProductionRouteServices& services, std::string_view task_id,
                                        std::string_view request_id) {
  auto read = orchestrator::read_stored_task(*services.tasks.store, task_id);
  if (!read) return Err(map_store_error_to_persistence_error(read.error()));
  if (!read.value()) return Err(production_error("kiv.task.not_found", "errors.provider.persistence", "validation"));
  json::Value value = json::Value::object();
  value["contractVersion"] = "0.1";
  value["task"] = services.snapshot(*read.value());
  return build_ok_response_envelope(request_id, std::move(value));
}

namespace detail_production_routes {

constexpr auto kProductionQuery = MethodKind::Query;
constexpr auto kProductionCommand = MethodKind::Command;

constexpr ProductionJobsMethodRow kProductionMethods[] = {
    {"production.startInspection", kProductionCommand, HostService::ProductionJobs, "production.useCase",
     [](const ProductionRouteServices& services, const MethodCall& call) {
       return handle_start_inspection(services, call.payload, production_command_id(call.payload), call.request_id,
                                      call.correlation_id);
     }},
    {"production.requestPlan", kProductionCommand, HostService::ProductionJobs, "production.useCase",
     [](const ProductionRouteServices& services, const MethodCall& call) {
       return handle_request_plan(services, call.payload, production_command_id(call.payload), call.request_id,
                                  call.correlation_id);
     }},
    {"production.confirmPlan", kProductionCommand, HostService::ProductionJobs, "production.useCase",
     [](const ProductionRouteServices& services, const MethodCall& call) {
       return handle_material_change_decision(services, services.jobs, call.payload, call.request_id,
                                              call.correlation_id, production_command_id(call.payload), false);
     }},
    {"production.recover", kProductionCommand, HostService::ProductionJobs, "production.useCase",
     [](const ProductionRouteServices& services, const MethodCall& call) {
       return handle_material_change_decision(services, services.jobs, call.payload, call.request_id,
                                              call.correlation_id, production_command_id(call.payload), true);
     }},
    {"production.getPlan", kProductionQuery, HostService::ProductionJobs, "production.useCase",
     [](const ProductionRouteServices& services, const MethodCall& call) {
       return respond_production_document(*services.tasks.store, call.payload, call.request_id, "plan", "planId");
     }},
    {"production.getInspection", kProductionQuery, HostService::ProductionJobs, "production.useCase",
     [](const ProductionRouteServices& services, const MethodCall& call) {
       return respond_production_document(*services.tasks.store, call.payload, call.request_id, "inspection",
                                          "inspectionId");
     }},
    {"production.getBuildRecord", kProductionQuery, HostService::ProductionJobs, "production.useCase",
     [](const ProductionRouteServices& services, const MethodCall& call) {
       return respond_build_record(*services.jobs, call.payload, call.request_id);
     }},
};

}  // namespace detail_production_routes

std::span<const ProductionJobsMethodRow> production_jobs_method_table() {
  return detail_production_routes::kProductionMethods;
}

json::Value handle_production_request(const ProductionRouteServices& services, std::string_view method, const json::Value& payload,
                                      std::string_view request_id, std::string_view correlation_id) {
  auto refuse = [&](const ProductionError& error) {
    return build_error_response_envelope(request_id, correlation_id, error.code, error.message_key,
                                         error.category,
                                         error.reason ? reason_params(*error.reason) : EnvelopeParams{});
  };
  if (!services.jobs) {
    return refuse(production_error("kiv.production.unavailable", "errors.production.unavailable", "unavailable"));
  }
  const ProductionJobsMethodRow* row = find_method_row(production_jobs_method_table(), method);
  if (row == nullptr) {
    return refuse(production_error("kiv.provider.unknown_method", "errors.provider.unknownMethod", "validation"));
  }
  ProductionAnswer answer = row->handle(services, method_call(method, payload, request_id, correlation_id));
  if (!answer) return refuse(answer.error());
  return std::move(answer).value();
}

}  // namespace kiv::provider_host
