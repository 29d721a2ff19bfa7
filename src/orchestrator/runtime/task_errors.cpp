#include "orchestrator/runtime/task_errors.hpp"

namespace kiv::orchestrator::task_errors {

namespace {

std::string corr(std::string_view task_id) {
  std::string text = "corr-";
  text += task_id;
  return text;
}

AppErrorV1 make(const char* code, ErrorCategory category, const char* message_key,
                std::string correlation_id, bool recoverable) {
  AppErrorV1 error = new_app_error(code, category, message_key, std::move(correlation_id));
  error.recoverable = recoverable;
  return error;
}

}  // namespace

AppErrorV1 journal_recovery_required() {
  return make(kJournalRecoveryRequiredCode, ErrorCategory::Unavailable,
              "errors.task.journalRecoveryRequired", "corr-journal-recovery", true);
}

bool is_journal_recovery_required(const AppErrorV1& error) {
  return error.code == kJournalRecoveryRequiredCode;
}

AppErrorV1 id_collision(std::string_view task_id) {
  return make("kiv.task.id_collision", ErrorCategory::Internal, "errors.task.idCollision",
              corr(task_id), false);
}

AppErrorV1 journal_write_failed(std::string_view task_id) {
  return make("kiv.task.journal_write_failed", ErrorCategory::Internal,
              "errors.task.journalWriteFailed", corr(task_id), true);
}

AppErrorV1 journal_failed_before(std::string_view task_id, bool recoverable) {
  return make("kiv.task.journal_write_failed", ErrorCategory::Internal,
              "errors.task.journalWriteFailed", std::string(task_id), recoverable);
}

AppErrorV1 idempotency_conflict(std::string correlation_id) {
  return make("kiv.task.idempotency_conflict", ErrorCategory::Conflict,
              "errors.task.idempotencyConflict", std::move(correlation_id), false);
}

AppErrorV1 invalid_receipt(std::string correlation_id) {
  return make("kiv.task.invalid_receipt", ErrorCategory::Internal, "errors.task.invalidReceipt",
              std::move(correlation_id), false);
}

AppErrorV1 inspection_conflict(std::string_view task_id) {
  return make("kiv.task.inspection_conflict", ErrorCategory::Conflict,
              "errors.task.inspectionRequired", std::string(task_id), false);
}

AppErrorV1 unknown_task(std::string_view task_id) {
  return make("kiv.task.unknown_task", ErrorCategory::Validation, "errors.task.unknownTask",
              std::string(task_id), false);
}

AppErrorV1 invalid_transition(std::string_view task_id, TaskState from, TaskState to) {
  AppErrorV1 error = make("kiv.task.invalid_transition", ErrorCategory::Validation,
                          "errors.task.invalidTransition", std::string(task_id), false);
  error = app_error_with_param(std::move(error), "from", std::string(to_string(from)));
  return app_error_with_param(std::move(error), "to", std::string(to_string(to)));
}

AppErrorV1 cancelled(std::string correlation_id) {
  return make("kiv.task.cancelled", ErrorCategory::Cancelled, "errors.task.cancelled",
              std::move(correlation_id), true);
}

AppErrorV1 timeout(std::string_view task_id) {
  return make("kiv.task.timeout", ErrorCategory::Timeout, "errors.task.timeout", corr(task_id),
              false);
}

AppErrorV1 lane_capacity_invalid() {
  return make("kiv.task.lane_capacity_invalid", ErrorCategory::Validation,
              "errors.task.laneCapacityInvalid", "task-lane", false);
}

AppErrorV1 lane_busy() {
  return make("kiv.task.lane_busy", ErrorCategory::Conflict, "errors.task.laneBusy", "task-lane",
              false);
}

}  // namespace kiv::orchestrator::task_errors
