// The "production." family: the material-intake side of production. The
// front end has a material source folder inspected, asks for an intake plan
// for a Unity project, confirms it (which starts a material change on a
// thread of its own), recovers a failed change, and reads plans,
// inspections and build records back.
//
// Every handler answers exactly one response envelope. Failures are error
// triples (code, message key, category); the family's envelopes always carry
// "recoverable" true, "retryable" false and no params.
//
// Parameters are read by JSON pointer "/params/<name>" and count as present
// only when they are JSON strings; strings are taken as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/domain_records.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/task_store_error.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/host/host_tasks.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct ProductionJobsService;

// What the family's handlers are given: the host's tasks, the production
// jobs (null without them: the family is unavailable), the instance id that
// owns this process's project leases, and the snapshot a task answer
// carries (the host's task snapshot).
struct ProductionRouteServices {
  HostTasks tasks;
  const std::shared_ptr<ProductionJobsService>& jobs;
  const std::string& instance_id;
  std::function<json::Value(const orchestrator::StoredTask& task)> snapshot;
};

// One refusal of the family.
struct ProductionError {
  std::string code;
  std::string message_key;
  std::string category;
  // Why, when the refusal has a reason to tell (params {"reason"}).
  std::optional<std::string> reason;

  bool operator==(const ProductionError&) const = default;
};

// The success envelope, or the refusal the router turns into the error
// envelope.
using ProductionAnswer = Result<json::Value, ProductionError>;

ProductionError production_error(std::string_view code, std::string_view message_key,
                                 std::string_view category);

// The family's methods.
using ProductionJobsMethodRow = MethodRow<const ProductionRouteServices, ProductionAnswer>;
std::span<const ProductionJobsMethodRow> production_jobs_method_table();
ProductionError production_invalid_params();
ProductionError production_record_not_found();
ProductionError production_record_invalid();

// The persistence refusal of a task-store failure (message key
// "errors.provider.persistence"); the store's own text is dropped.
ProductionError map_store_error_to_persistence_error(const orchestrator::TaskStoreError& error);

// The store failure "invalid persisted {what}: {detail}" of the family's own
// failures (mapped to "kiv.provider.persistence_failed").
orchestrator::TaskStoreError plan_json_store_error();
orchestrator::TaskStoreError inspection_json_store_error();
orchestrator::TaskStoreError project_fingerprint_store_error(std::string detail);

// The text at "/params/<name>" when it is a JSON string (empty allowed).
std::optional<std::string> production_text_param(const json::Value& payload, std::string_view name);
// The same, refusing the empty string.
std::optional<std::string> production_required_text(const json::Value& payload, std::string_view name);
// The top-level "commandId" when it is a JSON string, else the empty text.
std::string production_command_id(const json::Value& payload);
// A JSON number that is a non-negative integer fitting 64 bits (never a
// float, even 3.0); none otherwise.
std::optional<std::uint64_t> read_unsigned_integer(const json::Value& value);

// The domain record `domain_id` when its kind is `kind`; a missing row or
// another kind is "kiv.production.record_not_found".
Result<orchestrator::ProductionDomainRecord, ProductionError> read_domain_record_of_kind(
    orchestrator::TaskStore& store, std::string_view domain_id, std::string_view kind);

// "<prefix>-" and the nanoseconds since the epoch in lower-case hex, at
// least 16 digits (0 for a clock before the epoch).
std::string make_domain_record_id(std::string_view prefix);
std::string format_domain_record_id(std::string_view prefix, std::uint64_t nanoseconds);

// Fails the stored task with `error` (the write's outcome is ignored) and
// answers "kiv.production.stage_failed".
ProductionError fail_production_task_stage(const ProductionRouteServices& services, std::string_view task_id,
                                           orchestrator::AppErrorV1 error);

// The success envelope {"contractVersion":"0.1","task": snapshot} of the
// stored task `task_id` read now; a missing task is "kiv.task.not_found"
// (persistence key, validation).
ProductionAnswer production_task_answer(const ProductionRouteServices& services, std::string_view task_id,
                                        std::string_view request_id);

// The family's handler: routes by exact method name and answers one envelope.
json::Value handle_production_request(const ProductionRouteServices& services, std::string_view method, const json::Value& payload,
                                      std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
