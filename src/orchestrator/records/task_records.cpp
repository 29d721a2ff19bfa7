#include "orchestrator/records/task_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::tag;
using json::Unknown;

namespace {

constexpr auto kErrorCategory = json::enumeration<ErrorCategory>(
    "ErrorCategory", "validation", "conflict", "permission", "dependency", "unavailable",
    "timeout", "cancelled", "external_failure", "internal");

constexpr auto kTaskState = json::enumeration<TaskState>(
    "TaskState", "queued", "preparing", "running", "waiting_for_input", "paused", "succeeded",
    "succeeded_with_warnings", "failed", "cancelled");

constexpr auto kCancellationOutcome = json::enumeration<CancellationOutcome>(
    "CancellationOutcome", "requested", "already_requested", "already_terminal");

constexpr auto kAppError =
    json::record<AppErrorV1>(
        "AppErrorV1", Unknown::Ignore,
        field("schemaVersion", &AppErrorV1::schema_version),
        field("code", &AppErrorV1::code),
        field("category", &AppErrorV1::category),
        field("messageKey", &AppErrorV1::message_key),
        field("params", &AppErrorV1::params).omit_when_absent(),
        field("recoverable", &AppErrorV1::recoverable),
        field("retryable", &AppErrorV1::retryable),
        field("correlationId", &AppErrorV1::correlation_id),
        field("fieldPath", &AppErrorV1::field_path).omit_when_absent(),
        field("redactedContext", &AppErrorV1::redacted_context).omit_when_absent())
        .objects_only();

constexpr auto kCommandAccepted = json::record<CommandAcceptedV1>(
    "CommandAcceptedV1", Unknown::Ignore,
    field("schemaVersion", &CommandAcceptedV1::schema_version),
    field("taskId", &CommandAcceptedV1::task_id),
    field("acceptedRevision", &CommandAcceptedV1::accepted_revision),
    field("initialState", &CommandAcceptedV1::initial_state));

constexpr auto kStoredCancellation = json::record<StoredCancellationResult>(
    "StoredCancellationResult", Unknown::Ignore,
    field("taskId", &StoredCancellationResult::task_id),
    field("revision", &StoredCancellationResult::revision),
    field("state", &StoredCancellationResult::state),
    field("outcome", &StoredCancellationResult::outcome));

}  // namespace

KIV_JSON_ENUM(ErrorCategory, kErrorCategory)
KIV_JSON_ENUM(TaskState, kTaskState)
KIV_JSON_ENUM(CancellationOutcome, kCancellationOutcome)
KIV_JSON_RECORD(AppErrorV1, kAppError)
KIV_JSON_RECORD(CommandAcceptedV1, kCommandAccepted)
KIV_JSON_RECORD(StoredCancellationResult, kStoredCancellation)

json::Value to_json_value(const ParamValue& value) {
  return std::visit([](const auto& v) { return json::write_value(v); },
                    static_cast<const ParamValue::variant&>(value));
}

Result<ParamValue, json::ReadError> from_json_value(tag<ParamValue>, const json::Value& value,
                                                    const json::ReadCtx&) {
  if (value.is_boolean()) return ParamValue(value.get<bool>());
  if (value.is_number()) return ParamValue(value.get<double>());
  if (value.is_string()) return ParamValue(value.get<std::string>());
  return Err(json::ReadError{"data did not match any variant of untagged enum ParamValue", &value});
}

std::string_view to_string(ErrorCategory category) { return json::wire_name(category, kErrorCategory); }
std::string_view variant_name(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Validation: return "Validation";
    case ErrorCategory::Conflict: return "Conflict";
    case ErrorCategory::Permission: return "Permission";
    case ErrorCategory::Dependency: return "Dependency";
    case ErrorCategory::Unavailable: return "Unavailable";
    case ErrorCategory::Timeout: return "Timeout";
    case ErrorCategory::Cancelled: return "Cancelled";
    case ErrorCategory::ExternalFailure: return "ExternalFailure";
    case ErrorCategory::Internal: return "Internal";
  }
  return "Internal";
}

std::string_view to_string(TaskState state) { return json::wire_name(state, kTaskState); }

std::string task_state_text(TaskState state) {
  const auto i = static_cast<std::size_t>(state);
  if (i >= kTaskState.names.size()) return "unknown";
  return std::string(kTaskState.names[i]);
}

Result<TaskState, std::string> parse_task_state(std::string_view text) {
  auto r = json::from_value<TaskState>(json::Value(std::string(text)));
  if (!r) return Err(std::move(r).error().message);
  return *r;
}

AppErrorV1 new_app_error(std::string code, ErrorCategory category, std::string message_key,
                         std::string correlation_id) {
  AppErrorV1 e;
  e.code = std::move(code);
  e.category = category;
  e.message_key = std::move(message_key);
  e.correlation_id = std::move(correlation_id);
  return e;
}

AppErrorV1 app_error_with_param(AppErrorV1 error, std::string key, ParamValue value) {
  if (!error.params) error.params.emplace();
  error.params->insert_or_assign(std::move(key), std::move(value));
  return error;
}

json::Value app_error_to_json_value(const AppErrorV1& error) { return json::to_value(error); }

std::string write_app_error_json(const AppErrorV1& error) { return json::to_compact(error); }

Result<AppErrorV1, std::string> read_app_error_json(std::string_view text) {
  return json::from_text<AppErrorV1>(text);
}

bool is_allowed_task_transition(TaskState from, TaskState to) {
  using S = TaskState;
  switch (from) {
    case S::Queued:
      return to == S::Preparing || to == S::Cancelled;
    case S::Preparing:
      return to == S::Running || to == S::Cancelled;
    case S::Running:
      return to == S::WaitingForInput || to == S::Paused || to == S::Succeeded ||
             to == S::SucceededWithWarnings || to == S::Failed || to == S::Cancelled;
    case S::WaitingForInput:
    case S::Paused:
      return to == S::Running || to == S::Failed || to == S::Cancelled;
    default:
      return false;
  }
}

json::Value command_accepted_to_json_value(const CommandAcceptedV1& receipt) {
  return json::to_value(receipt);
}

Result<CommandAcceptedV1, std::string> command_accepted_from_json_value(const json::Value& value) {
  auto r = json::from_value<CommandAcceptedV1>(value);
  if (!r) return Err(std::move(r).error().message);
  return std::move(r).value();
}

std::string serialize_stored_cancellation_result(const StoredCancellationResult& result) {
  return json::to_compact(result);
}

Result<StoredCancellationResult, std::string> read_stored_cancellation_result(std::string_view text) {
  return json::from_text<StoredCancellationResult>(text);
}

}  // namespace kiv::orchestrator
