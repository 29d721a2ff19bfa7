#include "orchestrator/sqlite_task_store/leases.hpp"

#include "common/unicode.hpp"
#include "orchestrator/records/project_identity.hpp"

namespace kiv::orchestrator {

namespace {

constexpr const char* kSelectLease =
    "SELECT project_identity, generation, owner_instance_id, task_id, "
    "acquired_at, heartbeat_at, recovery_required, "
    "recovery_marked_at, inspection_id "
    "FROM project_mutation_leases WHERE project_identity = ?1";

TaskStoreError invalid_identity() {
  return TaskStoreError::CorruptValue{"project identity", "invalid digest"};
}

StoreResult<ProjectMutationLease> decode_lease(const sqlite::Statement& row) {
  ProjectMutationLease lease;
  KIV_TRY(const std::string stored_identity, row.column_text(0));
  KIV_TRY(const std::int64_t generation, row.column_int64(1));
  KIV_TRY(lease.owner_instance_id, row.column_text(2));
  KIV_TRY(lease.task_id, row.column_text(3));
  KIV_TRY(lease.acquired_at, row.column_text(4));
  KIV_TRY(lease.heartbeat_at, row.column_text(5));
  KIV_TRY(const std::int64_t recovery_required, row.column_int64(6));
  KIV_TRY(lease.recovery_marked_at, row.column_optional_text(7));
  KIV_TRY(lease.inspection_id, row.column_optional_text(8));

  std::optional<std::string> identity = parse_project_identity_digest(stored_identity);
  if (!identity) return Err(invalid_identity());
  lease.project_identity = std::move(*identity);
  KIV_TRY(lease.generation, sql_integer_to_counter(generation, "lease generation"));
  lease.recovery_required = recovery_required != 0;
  return lease;
}

// Draws the next generation of a project whose counter row exists.
StoreResult<std::int64_t> bump_project_lease_generation(sqlite::Connection& connection,
                                                        std::string_view project_identity) {
  KIV_TRY(sqlite::Statement statement,
          connection.prepare("UPDATE project_lease_generations SET generation = generation + 1 "
                             "WHERE project_identity = ?1 RETURNING generation"));
  KIV_TRY_VOID(statement.bind(1, project_identity));
  KIV_TRY(const bool row, statement.step());
  if (!row) return Err(TaskStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(const std::int64_t generation, statement.column_int64(0));
  KIV_TRY_VOID(statement.run());
  return generation;
}

StoreResult<std::int64_t> draw_first_or_next_generation(sqlite::Connection& connection,
                                                        std::string_view project_identity) {
  KIV_TRY(sqlite::Statement statement,
          connection.prepare("INSERT INTO project_lease_generations(project_identity, generation) "
                             "VALUES (?1, 1) "
                             "ON CONFLICT(project_identity) DO UPDATE SET generation = generation + 1 "
                             "RETURNING generation"));
  KIV_TRY_VOID(statement.bind(1, project_identity));
  KIV_TRY(const bool row, statement.step());
  if (!row) return Err(TaskStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(const std::int64_t generation, statement.column_int64(0));
  KIV_TRY_VOID(statement.run());
  return generation;
}

StoreResult<std::uint64_t> mark_leases(TaskStore& store, const char* sql,
                                       std::string_view instance_id, std::string_view marked_at) {
  TaskStore::Locked locked = store.lock();
  KIV_TRY(sqlite::Statement statement, locked->prepare(sql));
  KIV_TRY_VOID(statement.bind(1, marked_at));
  KIV_TRY_VOID(statement.bind(2, instance_id));
  KIV_TRY_VOID(statement.run());
  return static_cast<std::uint64_t>(locked->changes());
}

}  // namespace

StoreResult<std::optional<ProjectMutationLease>> read_project_mutation_lease(
    sqlite::Connection& connection, std::string_view project_identity) {
  KIV_TRY(sqlite::Statement statement, connection.prepare(kSelectLease));
  KIV_TRY_VOID(statement.bind(1, project_identity));
  KIV_TRY(const bool row, statement.step());
  if (!row) return std::optional<ProjectMutationLease>();
  KIV_TRY(ProjectMutationLease lease, decode_lease(statement));
  return std::optional<ProjectMutationLease>(std::move(lease));
}

StoreResult<ProjectMutationLease> acquire_project_mutation_lease(
    TaskStore& store, std::string_view project_identity, std::string_view owner_instance_id,
    std::string_view task_id, std::string_view acquired_at) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  return with_write_transaction(
      connection, [&](WriteTransaction& transaction) -> StoreResult<ProjectMutationLease> {
        KIV_TRY(std::optional<ProjectMutationLease> existing,
                read_project_mutation_lease(connection, project_identity));
        if (existing) {
          if (existing->owner_instance_id == owner_instance_id && existing->task_id == task_id) {
            transaction.discard();
            return std::move(*existing);
          }
          return Err(TaskStoreError(TaskStoreError::LeaseHeld{
              std::string(project_identity), existing->owner_instance_id, existing->generation,
              existing->recovery_required}));
        }
        KIV_TRY(const std::int64_t generation,
                draw_first_or_next_generation(connection, project_identity));
        KIV_TRY(sqlite::Statement insert,
                connection.prepare("INSERT INTO project_mutation_leases("
                                   "project_identity, generation, owner_instance_id, task_id, "
                                   "acquired_at, heartbeat_at, recovery_required"
                                   ") VALUES (?1, ?2, ?3, ?4, ?5, ?5, 0)"));
        KIV_TRY_VOID(insert.bind(1, project_identity));
        KIV_TRY_VOID(insert.bind(2, generation));
        KIV_TRY_VOID(insert.bind(3, owner_instance_id));
        KIV_TRY_VOID(insert.bind(4, task_id));
        KIV_TRY_VOID(insert.bind(5, acquired_at));
        KIV_TRY_VOID(insert.run());
        KIV_TRY(std::optional<ProjectMutationLease> lease,
                read_project_mutation_lease(connection, project_identity));
        if (!lease) fatal("lease was inserted in this transaction");
        return std::move(*lease);
      });
}

StoreResult<void> release_project_mutation_lease(TaskStore& store,
                                                 std::string_view project_identity,
                                                 std::string_view owner_instance_id,
                                                 std::uint64_t generation) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  KIV_TRY(const std::optional<ProjectMutationLease> existing,
          read_project_mutation_lease(connection, project_identity));
  if (existing && existing->recovery_required) {
    return Err(TaskStoreError(
        TaskStoreError::LeaseInspectionRequired{std::string(project_identity)}));
  }
  KIV_TRY(const std::int64_t bound_generation, revision_to_sql_integer(generation));
  KIV_TRY(sqlite::Statement statement,
          connection.prepare("DELETE FROM project_mutation_leases "
                             "WHERE project_identity = ?1 AND owner_instance_id = ?2 "
                             "AND generation = ?3"));
  KIV_TRY_VOID(statement.bind(1, project_identity));
  KIV_TRY_VOID(statement.bind(2, owner_instance_id));
  KIV_TRY_VOID(statement.bind(3, bound_generation));
  KIV_TRY_VOID(statement.run());
  if (connection.changes() != 1) {
    return Err(TaskStoreError(
        TaskStoreError::LeaseFenceMismatch{std::string(project_identity), generation}));
  }
  return ok;
}

StoreResult<ProjectMutationLease> take_over_project_mutation_lease(
    TaskStore& store, std::string_view project_identity, std::uint64_t expected_generation,
    std::string_view new_owner_instance_id, std::string_view new_task_id,
    std::string_view inspection_id, std::string_view acquired_at) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  return with_write_transaction(
      connection, [&](WriteTransaction&) -> StoreResult<ProjectMutationLease> {
        KIV_TRY(const std::optional<ProjectMutationLease> existing,
                read_project_mutation_lease(connection, project_identity));
        if (!existing || existing->generation != expected_generation) {
          return Err(TaskStoreError(TaskStoreError::LeaseFenceMismatch{
              std::string(project_identity), expected_generation}));
        }
        if (!existing->recovery_required || common::is_blank(inspection_id)) {
          return Err(TaskStoreError(
              TaskStoreError::LeaseInspectionRequired{std::string(project_identity)}));
        }
        KIV_TRY(const std::int64_t generation,
                bump_project_lease_generation(connection, project_identity));
        KIV_TRY(const std::int64_t bound_expected, revision_to_sql_integer(expected_generation));
        KIV_TRY(sqlite::Statement update,
                connection.prepare("UPDATE project_mutation_leases SET "
                                   "generation = ?1, owner_instance_id = ?2, task_id = ?3, "
                                   "acquired_at = ?4, heartbeat_at = ?4, recovery_required = 0, "
                                   "recovery_marked_at = NULL, inspection_id = ?5 "
                                   "WHERE project_identity = ?6 AND generation = ?7"));
        KIV_TRY_VOID(update.bind(1, generation));
        KIV_TRY_VOID(update.bind(2, new_owner_instance_id));
        KIV_TRY_VOID(update.bind(3, new_task_id));
        KIV_TRY_VOID(update.bind(4, acquired_at));
        KIV_TRY_VOID(update.bind(5, inspection_id));
        KIV_TRY_VOID(update.bind(6, project_identity));
        KIV_TRY_VOID(update.bind(7, bound_expected));
        KIV_TRY_VOID(update.run());
        KIV_TRY(std::optional<ProjectMutationLease> lease,
                read_project_mutation_lease(connection, project_identity));
        if (!lease) fatal("lease remains present after takeover");
        return std::move(*lease);
      });
}

StoreResult<std::uint64_t> mark_own_leases_recovery_required(TaskStore& store,
                                                             std::string_view instance_id,
                                                             std::string_view marked_at) {
  return mark_leases(store,
                     "UPDATE project_mutation_leases "
                     "SET recovery_required = 1, recovery_marked_at = ?1 "
                     "WHERE owner_instance_id = ?2 AND recovery_required = 0",
                     instance_id, marked_at);
}

StoreResult<std::uint64_t> mark_foreign_leases_recovery_required(TaskStore& store,
                                                                 std::string_view instance_id,
                                                                 std::string_view marked_at) {
  return mark_leases(store,
                     "UPDATE project_mutation_leases "
                     "SET recovery_required = 1, recovery_marked_at = ?1 "
                     "WHERE owner_instance_id <> ?2 AND recovery_required = 0",
                     instance_id, marked_at);
}

StoreResult<std::optional<ProjectMutationLease>> read_project_mutation_lease_locked(
    TaskStore& store, std::string_view project_identity) {
  TaskStore::Locked locked = store.lock();
  return read_project_mutation_lease(locked.connection(), project_identity);
}

StoreResult<std::vector<ProjectMutationLease>> list_project_mutation_leases(TaskStore& store) {
  TaskStore::Locked locked = store.lock();
  sqlite::Connection& connection = locked.connection();
  std::vector<std::string> identities;
  {
    KIV_TRY(sqlite::Statement statement,
            connection.prepare(
                "SELECT project_identity FROM project_mutation_leases ORDER BY project_identity"));
    for (;;) {
      KIV_TRY(const bool row, statement.step());
      if (!row) break;
      KIV_TRY(std::string identity, statement.column_text(0));
      identities.push_back(std::move(identity));
    }
  }
  std::vector<ProjectMutationLease> leases;
  leases.reserve(identities.size());
  for (const std::string& stored : identities) {
    if (!parse_project_identity_digest(stored)) return Err(invalid_identity());
    // Looked up by the text as stored: a row written with upper-case digits
    // is still found (and read back in canonical form).
    KIV_TRY(std::optional<ProjectMutationLease> lease,
            read_project_mutation_lease(connection, stored));
    if (lease) leases.push_back(std::move(*lease));
  }
  return leases;
}

}  // namespace kiv::orchestrator
