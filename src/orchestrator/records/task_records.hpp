// The small records every subsystem shares to report failures and to
// describe tasks: the application error `AppErrorV1` with its category and
// parameter values, the task state and its allowed steps, the receipt of an
// accepted command and the result of a cancellation request.
//
// Their JSON forms (key names, key order, value texts, omission rules) are
// wire format: the front end and stored task databases depend on them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/codec.hpp"

namespace kiv::orchestrator {

enum class ErrorCategory : std::uint8_t {
  Validation = 0,
  Conflict = 1,
  Permission = 2,
  Dependency = 3,
  Unavailable = 4,
  Timeout = 5,
  Cancelled = 6,
  ExternalFailure = 7,
  Internal = 8,
};
KIV_JSON_CODEC(ErrorCategory);
std::string_view to_string(ErrorCategory category);
// The member's own name ("ExternalFailure"), as error texts for logs show it.
std::string_view variant_name(ErrorCategory category);

// The value of an error's "params" or "redactedContext" member: a text, a
// flag or a number, written without a tag (a non-finite number as null).
struct ParamValue : std::variant<std::string, bool, double> {
  using variant::variant;
  ParamValue(const char* text) : variant(std::string(text)) {}  // NOLINT
  ParamValue(int number) : variant(static_cast<double>(number)) {}  // NOLINT
  ParamValue(std::int64_t number) : variant(static_cast<double>(number)) {}  // NOLINT
  ParamValue(std::uint64_t number) : variant(static_cast<double>(number)) {}  // NOLINT
};
KIV_JSON_CODEC(ParamValue);

// Error parameters, ordered by key in ascending byte order.
using ParamMap = std::map<std::string, ParamValue>;

struct AppErrorV1 {
  std::uint8_t schema_version = 1;
  std::string code;
  ErrorCategory category = ErrorCategory::Internal;
  std::string message_key;
  std::optional<ParamMap> params;
  bool recoverable = false;
  bool retryable = false;
  std::string correlation_id;
  std::optional<std::string> field_path;
  std::optional<ParamMap> redacted_context;

  bool operator==(const AppErrorV1&) const = default;
};
KIV_JSON_CODEC(AppErrorV1);

// A new error: schema version 1, no params, not recoverable, not retryable.
AppErrorV1 new_app_error(std::string code, ErrorCategory category, std::string message_key,
                         std::string correlation_id);
inline AppErrorV1 new_app_error_with_correlation(std::string code, ErrorCategory category,
                                                 std::string message_key,
                                                 std::string correlation_id) {
  return new_app_error(std::move(code), category, std::move(message_key),
                       std::move(correlation_id));
}

// Sets one parameter (creating the map when absent, replacing an earlier
// value of the key) and returns the error.
AppErrorV1 app_error_with_param(AppErrorV1 error, std::string key, ParamValue value);

// JSON value and compact text of an error; both give the same keys in the
// same order, absent optional members left out.
json::Value app_error_to_json_value(const AppErrorV1& error);
std::string write_app_error_json(const AppErrorV1& error);
// Reads stored error text: one object; unknown keys skipped; a repeated
// known key is "duplicate field `k`"; messages carry line and column.
Result<AppErrorV1, std::string> read_app_error_json(std::string_view text);

enum class TaskState : std::uint8_t {
  Queued = 0,
  Preparing = 1,
  Running = 2,
  WaitingForInput = 3,
  Paused = 4,
  Succeeded = 5,
  SucceededWithWarnings = 6,
  Failed = 7,
  Cancelled = 8,
};
KIV_JSON_CODEC(TaskState);

// The wire text of a state ("waiting_for_input", ...).
std::string_view to_string(TaskState state);
// The text of a state inside messages; "unknown" for a value outside the set.
std::string task_state_text(TaskState state);
// Reads the text of a `state` column or a JSON string.
Result<TaskState, std::string> parse_task_state(std::string_view text);

constexpr bool is_terminal(TaskState state) {
  return static_cast<std::uint8_t>(state) >= static_cast<std::uint8_t>(TaskState::Succeeded);
}

// Whether a task may step from `from` to `to`.
bool is_allowed_task_transition(TaskState from, TaskState to);

struct CommandAcceptedV1 {
  std::uint8_t schema_version = 1;
  std::string task_id;
  std::uint64_t accepted_revision = 1;
  TaskState initial_state = TaskState::Queued;

  bool operator==(const CommandAcceptedV1&) const = default;
};
KIV_JSON_CODEC(CommandAcceptedV1);

json::Value command_accepted_to_json_value(const CommandAcceptedV1& receipt);
Result<CommandAcceptedV1, std::string> command_accepted_from_json_value(const json::Value& value);

enum class CancellationOutcome : std::uint8_t {
  Requested = 0,
  AlreadyRequested = 1,
  AlreadyTerminal = 2,
};
KIV_JSON_CODEC(CancellationOutcome);

struct StoredCancellationResult {
  std::string task_id;
  std::uint64_t revision = 0;
  TaskState state = TaskState::Queued;
  CancellationOutcome outcome = CancellationOutcome::Requested;

  bool operator==(const StoredCancellationResult&) const = default;
};
KIV_JSON_CODEC(StoredCancellationResult);

std::string serialize_stored_cancellation_result(const StoredCancellationResult& result);
Result<StoredCancellationResult, std::string> read_stored_cancellation_result(std::string_view text);

}  // namespace kiv::orchestrator
