#include "orchestrator/sqlite_task_store/cancellation.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kiv::orchestrator {

namespace {

struct StoredAnswerRow {
  std::string fingerprint;
  std::string response_json;
};

StoreResult<std::optional<StoredAnswerRow>> find_answer(sqlite::Connection& connection,
                                                        std::string_view command_id) {
  KIV_TRY(sqlite::Statement lookup,
          connection.prepare("SELECT request_fingerprint, response_json "
                             "FROM command_idempotency "
                             "WHERE command_kind = ?1 AND idempotency_key = ?2"));
  KIV_TRY_VOID(lookup.bind(1, kCancellationCommandKind));
  KIV_TRY_VOID(lookup.bind(2, command_id));
  KIV_TRY(const bool found, lookup.step());
  if (!found) return std::optional<StoredAnswerRow>();
  StoredAnswerRow row;
  KIV_TRY(row.fingerprint, lookup.column_text(0));
  KIV_TRY(row.response_json, lookup.column_text(1));
  return std::optional<StoredAnswerRow>(std::move(row));
}

// Sets the flag at `stored.revision` + 1 and writes the event; returns the
// event.
StoreResult<TaskEvent> mark_cancel_requested(sqlite::Connection& connection,
                                                 const StoredTask& stored,
                                                 std::string_view command_id,
                                                 std::optional<std::uint64_t> observed_revision,
                                                 std::string_view at) {
  const std::uint64_t new_revision = stored.revision + 1;
  KIV_TRY(const std::int64_t bound_new, revision_to_sql_integer(new_revision));
  KIV_TRY(const std::int64_t bound_old, revision_to_sql_integer(stored.revision));
  {
    KIV_TRY(sqlite::Statement update,
            connection.prepare("UPDATE tasks SET cancel_requested = 1, revision = ?1, "
                               "updated_at = ?2 "
                               "WHERE task_id = ?3 AND revision = ?4 AND cancel_requested = 0"));
    KIV_TRY_VOID(update.bind(1, bound_new));
    KIV_TRY_VOID(update.bind(2, at));
    KIV_TRY_VOID(update.bind(3, stored.task_id));
    KIV_TRY_VOID(update.bind(4, bound_old));
    KIV_TRY_VOID(update.run());
  }
  if (connection.changes() != 1) {
    return Err(TaskStoreError(TaskStoreError::RevisionConflict{stored.task_id, stored.revision}));
  }
  json::Value payload = json::Value::object();
  payload["commandId"] = std::string(command_id);
  if (observed_revision) payload["observedRevision"] = *observed_revision;
  const TaskStamp stamp{stored.task_id, stored.correlation_id, std::string(at)};
  return insert_task_event_row(connection, stamp, new_revision, TaskEventKind::CancelRequested,
                               stored.state, payload);
}

}  // namespace

StoreResult<StoredCancellationAnswer> request_stored_task_cancellation(
    TaskStore& store, std::string_view command_id, std::string_view request_fingerprint,
    std::string_view task_id, std::optional<std::uint64_t> observed_revision,
    std::string_view at) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  return with_write_transaction(
      connection, [&](WriteTransaction& transaction) -> StoreResult<StoredCancellationAnswer> {
        KIV_TRY(const std::optional<StoredAnswerRow> earlier, find_answer(connection, command_id));
        if (earlier) {
          if (earlier->fingerprint != request_fingerprint) {
            return Err(TaskStoreError(TaskStoreError::IdempotencyConflict{
                std::string(kCancellationCommandKind), std::string(command_id)}));
          }
          auto answer = read_stored_cancellation_result(earlier->response_json);
          if (!answer) return Err(TaskStoreError(TaskStoreError::Json{std::move(answer).error()}));
          transaction.discard();
          return StoredCancellationAnswer{std::move(answer).value(), true};
        }

        KIV_TRY(const std::optional<StoredTask> stored, select_stored_task_row(connection, task_id));
        if (!stored) return Err(TaskStoreError(TaskStoreError::UnknownTask{std::string(task_id)}));

        StoredCancellationResult result;
        std::optional<TaskEvent> event;
        result.task_id = stored->task_id;
        result.revision = stored->revision;
        result.state = stored->state;
        if (is_terminal(stored->state)) {
          result.outcome = CancellationOutcome::AlreadyTerminal;
        } else if (stored->cancel_requested) {
          result.outcome = CancellationOutcome::AlreadyRequested;
        } else {
          result.outcome = CancellationOutcome::Requested;
          KIV_TRY(TaskEvent written, mark_cancel_requested(connection, *stored, command_id,
                                                          observed_revision, at));
          result.revision = written.revision;
          event = std::move(written);
        }

        const std::string response_json = serialize_stored_cancellation_result(result);
        KIV_TRY(sqlite::Statement insert,
                connection.prepare("INSERT INTO command_idempotency(command_kind, "
                                   "idempotency_key, request_fingerprint, task_id, "
                                   "response_json, created_at) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        KIV_TRY_VOID(insert.bind(1, kCancellationCommandKind));
        KIV_TRY_VOID(insert.bind(2, command_id));
        KIV_TRY_VOID(insert.bind(3, request_fingerprint));
        KIV_TRY_VOID(insert.bind(4, task_id));
        KIV_TRY_VOID(insert.bind(5, response_json));
        KIV_TRY_VOID(insert.bind(6, at));
        KIV_TRY_VOID(insert.run());
        return StoredCancellationAnswer{std::move(result), false, std::move(event)};
      });
}

}  // namespace kiv::orchestrator
