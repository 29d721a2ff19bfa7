#include "orchestrator/sqlite_task_store/task_store_error.hpp"

#include <fmt/format.h>

#include <limits>

namespace kiv::orchestrator {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A text as the diagnostic form quotes it.
std::string diagnostic_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

// The diagnostic form names states by their variant names.
std::string_view task_state_variant_name(TaskState state) {
  switch (state) {
    case TaskState::Queued:
      return "Queued";
    case TaskState::Preparing:
      return "Preparing";
    case TaskState::Running:
      return "Running";
    case TaskState::WaitingForInput:
      return "WaitingForInput";
    case TaskState::Paused:
      return "Paused";
    case TaskState::Succeeded:
      return "Succeeded";
    case TaskState::SucceededWithWarnings:
      return "SucceededWithWarnings";
    case TaskState::Failed:
      return "Failed";
    case TaskState::Cancelled:
      return "Cancelled";
  }
  return "Unknown";
}

}  // namespace

std::string TaskStoreError::to_string() const {
  return std::visit(
      Overloaded{
          [](const Database& e) { return "SQLite task store failed: " + e.error.message; },
          [](const Json& e) { return "SQLite task JSON failed: " + e.message; },
          [](const UnsupportedFormat& e) { return "unsupported SQLite task format " + e.format; },
          [](const RevisionConflict& e) {
            return fmt::format("task {} no longer has expected revision {}", e.task_id,
                               e.expected);
          },
          [](const UnknownTask& e) { return "unknown task " + e.task_id; },
          [](const TerminalTask& e) { return fmt::format("task {} is terminal", e.task_id); },
          [](const InvalidTransition& e) {
            return fmt::format("task {} cannot transition from {} to {}", e.task_id,
                               task_state_text(e.from), task_state_text(e.to));
          },
          [](const IdempotencyConflict& e) {
            return fmt::format("idempotency key {} was reused for a different {} request",
                               e.idempotency_key, e.command_kind);
          },
          [](const LeaseHeld& e) {
            return fmt::format("project {} is held by {} at generation {} (recovery required: {})",
                               e.project_identity, e.owner_instance_id, e.generation,
                               flag_text(e.recovery_required));
          },
          [](const LeaseFenceMismatch& e) {
            return fmt::format("project {} no longer has lease generation {}", e.project_identity,
                               e.expected_generation);
          },
          [](const LeaseInspectionRequired& e) {
            return fmt::format("project {} requires inspection before lease release or takeover",
                               e.project_identity);
          },
          [](const CorruptValue& e) { return fmt::format("invalid persisted {}: {}", e.field, e.value); },
      },
      value_);
}

std::string TaskStoreError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const Database& e) {
            return fmt::format("Database(SqliteError {{ code: {}, message: {} }})", e.error.code,
                               diagnostic_quoted(e.error.message));
          },
          [](const Json& e) { return fmt::format("Json({})", diagnostic_quoted(e.message)); },
          [](const UnsupportedFormat& e) {
            return fmt::format("UnsupportedFormat({})", diagnostic_quoted(e.format));
          },
          [](const RevisionConflict& e) {
            return fmt::format("RevisionConflict {{ task_id: {}, expected: {} }}",
                               diagnostic_quoted(e.task_id), e.expected);
          },
          [](const UnknownTask& e) { return fmt::format("UnknownTask({})", diagnostic_quoted(e.task_id)); },
          [](const TerminalTask& e) { return fmt::format("TerminalTask({})", diagnostic_quoted(e.task_id)); },
          [](const InvalidTransition& e) {
            return fmt::format("InvalidTransition {{ task_id: {}, from: {}, to: {} }}",
                               diagnostic_quoted(e.task_id), task_state_variant_name(e.from),
                               task_state_variant_name(e.to));
          },
          [](const IdempotencyConflict& e) {
            return fmt::format("IdempotencyConflict {{ command_kind: {}, idempotency_key: {} }}",
                               diagnostic_quoted(e.command_kind), diagnostic_quoted(e.idempotency_key));
          },
          [](const LeaseHeld& e) {
            return fmt::format(
                "LeaseHeld {{ project_identity: {}, owner_instance_id: {}, generation: {}, "
                "recovery_required: {} }}",
                diagnostic_quoted(e.project_identity), diagnostic_quoted(e.owner_instance_id), e.generation,
                flag_text(e.recovery_required));
          },
          [](const LeaseFenceMismatch& e) {
            return fmt::format(
                "LeaseFenceMismatch {{ project_identity: {}, expected_generation: {} }}",
                diagnostic_quoted(e.project_identity), e.expected_generation);
          },
          [](const LeaseInspectionRequired& e) {
            return fmt::format("LeaseInspectionRequired({})", diagnostic_quoted(e.project_identity));
          },
          [](const CorruptValue& e) {
            return fmt::format("CorruptValue {{ field: {}, value: {} }}", diagnostic_quoted(e.field),
                               diagnostic_quoted(e.value));
          },
      },
      value_);
}

TaskStoreError corrupt_number(const char* field, std::int64_t value) {
  return TaskStoreError::CorruptValue{field, std::to_string(value)};
}

TaskStoreError corrupt_number(const char* field, std::uint64_t value) {
  return TaskStoreError::CorruptValue{field, std::to_string(value)};
}

Result<std::int64_t, TaskStoreError> revision_to_sql_integer(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Err(corrupt_number("revision", value));
  }
  return static_cast<std::int64_t>(value);
}

Result<std::uint64_t, TaskStoreError> sql_integer_to_counter(std::int64_t value,
                                                             const char* field) {
  if (value < 0) return Err(corrupt_number(field, value));
  return static_cast<std::uint64_t>(value);
}

}  // namespace kiv::orchestrator
