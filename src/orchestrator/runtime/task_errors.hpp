// The refusals and failures the task runtime reports, as `AppErrorV1`.
// None carries params unless stated; none is retryable.
#pragma once

#include <string>
#include <string_view>

#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator::task_errors {

inline constexpr const char* kJournalRecoveryRequiredCode = "kiv.task.journal_recovery_required";

// Every accept is refused once an acceptance write has failed
// (unavailable, recoverable, correlation "corr-journal-recovery").
AppErrorV1 journal_recovery_required();
// Whether `error` is that refusal: a route answers it as it is (only a new
// process clears it), never as its own store failure.
bool is_journal_recovery_required(const AppErrorV1& error);
// The new task id is already in the task map (internal, "corr-" + id).
AppErrorV1 id_collision(std::string_view task_id);
// A journal write of the task failed (internal, recoverable, "corr-" + id).
AppErrorV1 journal_write_failed(std::string_view task_id);
// A change asked of a task whose journal already failed (internal,
// correlation = the plain task id).
AppErrorV1 journal_failed_before(std::string_view task_id, bool recoverable);
// Same command kind and key, another fingerprint (conflict).
AppErrorV1 idempotency_conflict(std::string correlation_id);
// The stored receipt of a replay is not a receipt (internal).
AppErrorV1 invalid_receipt(std::string correlation_id);
// Settling after inspection refused (conflict, correlation = the task id).
AppErrorV1 inspection_conflict(std::string_view task_id);
// No such task (validation, correlation = the task id).
AppErrorV1 unknown_task(std::string_view task_id);
// A move the state machine does not allow (validation, params "from", "to").
AppErrorV1 invalid_transition(std::string_view task_id, TaskState from, TaskState to);
// The body should stop (cancelled, recoverable, the caller's correlation).
AppErrorV1 cancelled(std::string correlation_id);
// The task's time limit passed (timeout, "corr-" + id).
AppErrorV1 timeout(std::string_view task_id);
// Lane capacity outside 1 to 3 (validation, "task-lane").
AppErrorV1 lane_capacity_invalid();
// Lane capacity changed while the lane has work (conflict, "task-lane").
AppErrorV1 lane_busy();

}  // namespace kiv::orchestrator::task_errors
