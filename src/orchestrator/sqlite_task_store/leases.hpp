// Project mutation leases: which task of which provider instance is changing
// a Unity project.
//
// A lease outlives the process that took it. When a new instance starts, the
// leases of every other instance are marked as needing recovery; such a lease
// can be released by nobody and taken over only by naming an inspection of the
// project. Every acquisition and takeover draws a new generation from the
// project's counter (never reset, so a project's generations never repeat);
// the generation fences the lease, so a holder whose lease was taken over can
// no longer release it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/sqlite_task_store/task_store.hpp"

namespace kiv::orchestrator {

// One row of project_mutation_leases.
struct ProjectMutationLease {
  std::string project_identity;  // canonical "sha256:" + 64 lower-case hex digits
  std::uint64_t generation = 0;
  std::string owner_instance_id;
  std::string task_id;
  std::string acquired_at;
  std::string heartbeat_at;  // equal to acquired_at; nothing updates it later
  bool recovery_required = false;
  std::optional<std::string> recovery_marked_at;
  std::optional<std::string> inspection_id;  // the inspection that allowed the last takeover

  bool operator==(const ProjectMutationLease&) const = default;
};

// Takes the free lease of a project for `task_id` (which must exist), or
// returns the caller's existing lease when the same owner and task already
// hold it. A lease of anybody else is LeaseHeld.
StoreResult<ProjectMutationLease> acquire_project_mutation_lease(
    TaskStore& store, std::string_view project_identity, std::string_view owner_instance_id,
    std::string_view task_id, std::string_view acquired_at);

// Deletes the lease when it is held (not marked) by `owner_instance_id` at
// `generation`. A marked lease is LeaseInspectionRequired; a missing lease or
// another owner or generation is LeaseFenceMismatch.
StoreResult<void> release_project_mutation_lease(TaskStore& store,
                                                 std::string_view project_identity,
                                                 std::string_view owner_instance_id,
                                                 std::uint64_t generation);

// Gives a lease that needs recovery, at `expected_generation`, to a new owner
// and task, recording the inspection that allowed it (which must not be
// blank).
StoreResult<ProjectMutationLease> take_over_project_mutation_lease(
    TaskStore& store, std::string_view project_identity, std::uint64_t expected_generation,
    std::string_view new_owner_instance_id, std::string_view new_task_id,
    std::string_view inspection_id, std::string_view acquired_at);

// Mark the unmarked leases of this instance (own) or of every other instance
// (foreign) as needing recovery; return how many were marked. A lease keeps
// the time of its first marking.
StoreResult<std::uint64_t> mark_own_leases_recovery_required(TaskStore& store,
                                                             std::string_view instance_id,
                                                             std::string_view marked_at);
StoreResult<std::uint64_t> mark_foreign_leases_recovery_required(TaskStore& store,
                                                                 std::string_view instance_id,
                                                                 std::string_view marked_at);

StoreResult<std::optional<ProjectMutationLease>> read_project_mutation_lease_locked(
    TaskStore& store, std::string_view project_identity);

// Every lease, ordered by project identity. One malformed row fails the list.
StoreResult<std::vector<ProjectMutationLease>> list_project_mutation_leases(TaskStore& store);

// The lease of one project on a connection the caller has locked.
StoreResult<std::optional<ProjectMutationLease>> read_project_mutation_lease(
    sqlite::Connection& connection, std::string_view project_identity);

}  // namespace kiv::orchestrator
