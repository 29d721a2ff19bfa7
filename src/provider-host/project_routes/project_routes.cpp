#include "provider-host/project_routes/project_routes.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "project-manager/projects/environment_managers.hpp"
#include "project-manager/projects/import_copy.hpp"
#include "project-manager/projects/project_inspection.hpp"
#include "project-manager/projects/project_lock.hpp"
#include "project-manager/projects/project_notes.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/recipe_routes/project_path_params.hpp"

namespace kiv::provider_host {

namespace pm = project_manager;

namespace {

constexpr std::size_t kMaxNoteCodePoints = 2000;

json::Value error_response(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                           std::string_view message_key, std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, code, message_key, category, {});
}

// "params" when present, else null; `present` says which.
const json::Value* params_of(const json::Value& payload) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find("params");
  return it == payload.end() ? nullptr : &*it;
}

bool has_only_members(const json::Value& params, std::initializer_list<std::string_view> allowed) {
  if (!params.is_object()) return false;
  return std::all_of(params.items().begin(), params.items().end(), [&](const auto& member) {
    return std::find(allowed.begin(), allowed.end(), member.key()) != allowed.end();
  });
}

// The member `key` when it is a text of at least one character.
std::optional<std::string> non_empty_text(const json::Value& params, const char* key) {
  const auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

bool empty_params(const json::Value& payload) {
  const json::Value* params = params_of(payload);
  return params == nullptr || (params->is_object() && params->empty());
}

bool valid_note(const std::string& note) {
  const std::size_t count = common::code_point_count(note);
  return count >= 1 && count <= kMaxNoteCodePoints && note.find_first_of("\r\n") == std::string::npos;
}

// `reason` is set when the refusal has one to tell (a path or a name that
// cannot be used).
std::optional<pm::ProjectNoteTask> note_params(const json::Value& payload, std::optional<std::string>& reason) {
  const json::Value* params = params_of(payload);
  if (params == nullptr || !has_only_members(*params, {"projectPath", "note"})) return std::nullopt;
  auto path = non_empty_text(*params, "projectPath");
  const auto note = params->find("note");
  if (!path || note == params->end()) {
    reason = payload_path_param_fault(payload, "projectPath");
    return std::nullopt;
  }
  if ((reason = path_param_fault("projectPath", *path))) return std::nullopt;
  pm::ProjectNoteTask task;
  task.project_path = std::move(*path);
  if (note->is_string()) {
    std::string text = note->get<std::string>();
    if (!valid_note(text)) return std::nullopt;
    task.note = std::move(text);
  } else if (!note->is_null()) {
    return std::nullopt;
  }
  return task;
}

std::optional<pm::ImportCopyJob> import_params(const json::Value& payload, std::optional<std::string>& reason) {
  const json::Value* params = params_of(payload);
  if (params == nullptr || !has_only_members(*params, {"phase", "sourcePath", "targetParentDirectory",
                                                       "targetProjectName", "confirmedPlanDigest"})) {
    return std::nullopt;
  }
  auto phase = non_empty_text(*params, "phase");
  auto source = non_empty_text(*params, "sourcePath");
  auto parent = non_empty_text(*params, "targetParentDirectory");
  auto name = non_empty_text(*params, "targetProjectName");
  if (!phase || (*phase != "plan" && *phase != "apply") || !source || !parent || !name) {
    reason = payload_path_param_fault(payload, "sourcePath");
    if (!reason) reason = payload_path_param_fault(payload, "targetParentDirectory");
    const auto given_name = params->find("targetProjectName");
    if (!reason && given_name != params->end() && given_name->is_string() &&
        given_name->get_ref<const std::string&>().empty()) {
      reason = "the project name is refused: " + std::string(*winpath::portable_file_name_fault(""));
    }
    return std::nullopt;
  }
  if ((reason = path_param_fault("sourcePath", *source))) return std::nullopt;
  if ((reason = path_param_fault("targetParentDirectory", *parent))) return std::nullopt;
  // The name becomes a folder: one that Windows or Linux refuses (a NUL
  // would also cut it short, and a long one fails only when it is made) is
  // refused here, before a plan or a task exists.
  if (auto fault = winpath::portable_file_name_fault(*name)) {
    reason = "the project name is refused: " + std::string(*fault);
    return std::nullopt;
  }
  pm::ImportCopyJob job;
  job.apply = *phase == "apply";
  job.confirmed_plan_digest = non_empty_text(*params, "confirmedPlanDigest");
  if (job.apply != job.confirmed_plan_digest.has_value()) return std::nullopt;
  job.source_path = std::move(*source);
  job.target_parent_directory = std::move(*parent);
  job.target_project_name = std::move(*name);
  return job;
}

json::Value operation_result(std::string_view method, json::Value result) {
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.1";
  value["operation"] = std::string(method);
  value["result"] = std::move(result);
  return value;
}

const orchestrator::Clock& clock_of(const pm::ProjectService& service,
                                    std::shared_ptr<const orchestrator::Clock>& keep) {
  keep = service.clock ? service.clock : orchestrator::make_system_clock();
  return *keep;
}

json::Value accept_command(const pm::ProjectService& service, std::string_view method, orchestrator::TaskBody body,
                           std::string_view request_id, std::string_view correlation_id) {
  if (!service.runtime) {
    return error_response(request_id, correlation_id, "kiv.project.store_failed", "errors.project.storeFailed",
                          "internal");
  }
  orchestrator::TaskCommand command;
  command.correlation_id = std::string(correlation_id);
  command.body = std::move(body);
  auto accepted = orchestrator::accept_task_command(service.runtime, std::move(command));
  if (!accepted) {
    if (auto answer = journal_recovery_response(request_id, correlation_id, accepted.error())) return std::move(*answer);
    return error_response(request_id, correlation_id, "kiv.project.store_failed", "errors.project.storeFailed",
                          "internal");
  }
  json::Value receipt = json::Value::object();
  receipt["schemaVersion"] = "0.2";
  receipt["operation"] = std::string(method);
  receipt["taskId"] = accepted->task_id;
  receipt["correlationId"] = std::string(correlation_id);
  return build_ok_response_envelope(request_id, std::move(receipt));
}

using ProjectServicePtr = std::shared_ptr<const pm::ProjectService>;

json::Value project_invalid(const MethodCall& call, std::optional<std::string> reason = std::nullopt) {
  return build_error_response_envelope(call.request_id, call.correlation_id, "kiv.project.invalid_params",
                                       "errors.project.invalidParams", "validation",
                                       reason ? reason_params(std::move(*reason)) : EnvelopeParams{});
}

json::Value project_list_projects(const ProjectServicePtr& service, const MethodCall& call) {
  if (!empty_params(call.payload)) return project_invalid(call);
  std::shared_ptr<const orchestrator::Clock> keep;
  json::Value result = json::to_value(pm::inspect_unity_project(
      service->vcc_settings_candidates, service->alcom_settings_candidates, clock_of(*service, keep)));
  return build_ok_response_envelope(call.request_id, operation_result(call.method, std::move(result)));
}

json::Value project_environment_managers(const ProjectServicePtr& service, const MethodCall& call) {
  if (!empty_params(call.payload)) return project_invalid(call);
  std::shared_ptr<const orchestrator::Clock> keep;
  json::Value result = json::to_value(pm::build_environment_managers_snapshot(
      service->vcc_settings_candidates, service->alcom_settings_candidates, service->editor_roots,
      clock_of(*service, keep)));
  return build_ok_response_envelope(call.request_id, operation_result(call.method, std::move(result)));
}

json::Value project_inspect(const ProjectServicePtr& service, const MethodCall& call) {
  auto path = project_path_param(call.payload);
  if (!path) return project_invalid(call, project_path_param_fault(call.payload));
  std::shared_ptr<const orchestrator::Clock> keep;
  const auto snapshot = pm::inspect_unity_project(service->vcc_settings_candidates,
                                                  service->alcom_settings_candidates, clock_of(*service, keep));
  const auto found = std::find_if(snapshot.projects.begin(), snapshot.projects.end(),
                                  [&](const pm::ProjectInspectionV01& p) { return p.path == *path; });
  if (found == snapshot.projects.end()) {
    return error_response(call.request_id, call.correlation_id, "kiv.project.project_not_found",
                          "errors.project.projectNotFound", "validation");
  }
  json::Value record = json::to_value(*found);
  record["schemaVersion"] = std::string(pm::kProjectInspectionSchemaVersion);
  return build_ok_response_envelope(call.request_id, operation_result(call.method, std::move(record)));
}

json::Value project_lock_status(const ProjectServicePtr&, const MethodCall& call) {
  auto path = project_path_param(call.payload);
  if (!path) return project_invalid(call, project_path_param_fault(call.payload));
  const auto state = pm::read_pending_mutation_marker(common::path_from_utf8(*path));
  json::Value status = json::Value::object();
  status["schemaVersion"] = std::string(pm::kProjectInspectionSchemaVersion);
  status["projectPath"] = *path;
  status["mutationStatus"] = std::string(pm::to_string(state.status));
  return build_ok_response_envelope(call.request_id, operation_result(call.method, std::move(status)));
}

json::Value project_set_note(const ProjectServicePtr& service, const MethodCall& call) {
  std::optional<std::string> reason;
  auto task = note_params(call.payload, reason);
  if (!task) return project_invalid(call, std::move(reason));
  task->service = service;
  orchestrator::TaskBody body = [task = std::move(*task)](orchestrator::TaskContext&) -> orchestrator::TaskBodyOutcome {
    return std::optional<json::Value>(pm::run_project_note_task(task));
  };
  return accept_command(*service, call.method, std::move(body), call.request_id, call.correlation_id);
}

json::Value project_import_copy(const ProjectServicePtr& service, const MethodCall& call) {
  std::optional<std::string> reason;
  auto job = import_params(call.payload, reason);
  if (!job) return project_invalid(call, std::move(reason));
  job->task_correlation = call.correlation_id;
  job->service = service;
  orchestrator::TaskBody body = [job = std::move(*job)](orchestrator::TaskContext&) -> orchestrator::TaskBodyOutcome {
    return std::optional<json::Value>(pm::run_import_copy_job(job));
  };
  return accept_command(*service, call.method, std::move(body), call.request_id, call.correlation_id);
}

constexpr ProjectMethodRow kProjectMethods[] = {
    {"project.listProjects", MethodKind::Query, HostService::Projects, "", project_list_projects},
    {"project.environmentManagers", MethodKind::Query, HostService::Projects, "", project_environment_managers},
    {"project.inspectProject", MethodKind::Query, HostService::Projects, "", project_inspect},
    {"project.lockStatus", MethodKind::Query, HostService::Projects, "", project_lock_status},
    {"project.setNote", MethodKind::Command, HostService::Projects, "project.setNote", project_set_note},
    {"project.import-copy", MethodKind::Command, HostService::Projects, "project.import-copy", project_import_copy},
};

}  // namespace

std::span<const ProjectMethodRow> project_method_table() { return kProjectMethods; }

json::Value project_invalid_params_response(std::string_view request_id, std::string_view correlation_id) {
  return error_response(request_id, correlation_id, "kiv.project.invalid_params", "errors.project.invalidParams",
                        "validation");
}

json::Value handle_project_methods(const std::shared_ptr<const pm::ProjectService>& service, std::string_view method,
                                   const json::Value& payload, std::string_view request_id,
                                   std::string_view correlation_id) {
  if (!service) {
    return error_response(request_id, correlation_id, "kiv.project.unavailable", "errors.project.unavailable",
                          "unavailable");
  }
  const ProjectMethodRow* row = find_method_row(project_method_table(), method);
  if (row == nullptr) {
    return error_response(request_id, correlation_id, "kiv.provider.unknown_method", "errors.provider.unknownMethod",
                          "validation");
  }
  return row->handle(service, method_call(method, payload, request_id, correlation_id));
}

orchestrator::StoreResult<std::shared_ptr<pm::ProjectService>> make_project_service(
    ProjectServiceSettings settings, orchestrator::TaskStorePtr store, std::shared_ptr<RuntimeEvents> events,
    std::shared_ptr<orchestrator::Clock> clock) {
  KIV_TRY(auto runtime, orchestrator::open_task_runtime_with_store(std::move(store), clock,
                                                                   orchestrator::make_task_id_source()));
  auto receiver = orchestrator::subscribe_task_events(*runtime);
  std::thread([receiver = std::move(receiver), events = std::move(events)]() mutable {
    while (auto event = receiver.receive()) events->push(std::move(*event));
  }).detach();
  auto service = std::make_shared<pm::ProjectService>();
  service->vcc_settings_candidates = std::move(settings.vcc_settings_candidates);
  service->alcom_settings_candidates = std::move(settings.alcom_settings_candidates);
  service->editor_roots = std::move(settings.editor_roots);
  service->runtime = std::move(runtime);
  service->clock = std::move(clock);
  return service;
}

}  // namespace kiv::provider_host
