#include "orchestrator/sqlite_task_store/idempotency.hpp"

#include "orchestrator/sqlite_task_store/task_mentions.hpp"

namespace kiv::orchestrator {

StoreResult<IdempotentCreateOutcome> record_idempotent_task_command(
    TaskStore& store, std::string_view command_kind, std::string_view idempotency_key,
    std::string_view request_fingerprint, const TaskStamp& stamp, const json::Value& response) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  return with_write_transaction(
      connection, [&](WriteTransaction& transaction) -> StoreResult<IdempotentCreateOutcome> {
        {
          KIV_TRY(sqlite::Statement lookup,
                  connection.prepare("SELECT request_fingerprint, task_id, response_json "
                                     "FROM command_idempotency "
                                     "WHERE command_kind = ?1 AND idempotency_key = ?2"));
          KIV_TRY_VOID(lookup.bind(1, command_kind));
          KIV_TRY_VOID(lookup.bind(2, idempotency_key));
          KIV_TRY(const bool found, lookup.step());
          if (found) {
            KIV_TRY(const std::string fingerprint, lookup.column_text(0));
            KIV_TRY(std::string task_id, lookup.column_text(1));
            mention_task(task_id, 0);
            KIV_TRY(const std::string response_json, lookup.column_text(2));
            if (fingerprint != request_fingerprint) {
              return Err(TaskStoreError(TaskStoreError::IdempotencyConflict{
                  std::string(command_kind), std::string(idempotency_key)}));
            }
            auto stored = json::parse(response_json);
            if (!stored) {
              return Err(TaskStoreError(TaskStoreError::Json{stored.error().to_string()}));
            }
            transaction.discard();
            return IdempotentCreateOutcome{IdempotentCreateOutcome::Replayed{
                std::move(task_id), std::move(stored).value()}};
          }
        }
        KIV_TRY(StoredTask task, insert_task_row(connection, stamp));
        KIV_TRY(TaskEvent event, insert_task_event_row(connection, stamp, 1,
                                                       TaskEventKind::Accepted, TaskState::Queued,
                                                       json::Value()));
        const std::string response_json = json::write_compact(response);
        KIV_TRY(sqlite::Statement insert,
                connection.prepare("INSERT INTO command_idempotency(command_kind, "
                                   "idempotency_key, request_fingerprint, task_id, "
                                   "response_json, created_at) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        KIV_TRY_VOID(insert.bind(1, command_kind));
        KIV_TRY_VOID(insert.bind(2, idempotency_key));
        KIV_TRY_VOID(insert.bind(3, request_fingerprint));
        KIV_TRY_VOID(insert.bind(4, stamp.task_id));
        KIV_TRY_VOID(insert.bind(5, response_json));
        KIV_TRY_VOID(insert.bind(6, stamp.at));
        KIV_TRY_VOID(insert.run());
        return IdempotentCreateOutcome{
            IdempotentCreateOutcome::Created{std::move(task), std::move(event)}};
      });
}

StoreResult<std::vector<IdempotencyRecordRow>> list_idempotency_keys_for_command(
    TaskStore& store, std::string_view command_kind) {
  TaskStore::Locked locked = store.lock();
  KIV_TRY(sqlite::Statement statement,
          locked->prepare("SELECT idempotency_key,request_fingerprint,task_id "
                          "FROM command_idempotency WHERE command_kind=?1 "
                          "ORDER BY idempotency_key"));
  KIV_TRY_VOID(statement.bind(1, command_kind));
  std::vector<IdempotencyRecordRow> rows;
  for (;;) {
    KIV_TRY(const bool row, statement.step());
    if (!row) return rows;
    IdempotencyRecordRow record;
    KIV_TRY(record.idempotency_key, statement.column_text(0));
    KIV_TRY(record.request_fingerprint, statement.column_text(1));
    KIV_TRY(record.task_id, statement.column_text(2));
    rows.push_back(std::move(record));
  }
}

}  // namespace kiv::orchestrator
