// The project mutation guard: what a task holds while it changes a user's
// Unity project.
//
// One guard proves at once that the project path has an identity, that the
// task owns the project's mutation lease in the task store, that this
// process holds the project's lock file, and that the project carries a
// pending-mutation marker naming this process. They are taken in that order
// (what is already held is given back when a later step fails) and released
// in the order marker, lock file, lease.
//
// A process that dies holding a guard leaves the marker and the lease behind;
// the next acquisition then needs an inspection of the project, and a
// recovery run (an inspector plus inspect-on-acquire) performs it and takes
// the lease over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/projects/project_lock.hpp"

namespace kiv::project_manager {

using orchestrator::AppErrorV1;

struct ProjectInspectRequest {
  std::string request_id;    // the task id followed by "-project-inspect"
  std::string project_path;  // as the caller gave it

  bool operator==(const ProjectInspectRequest&) const = default;
};

// Inspects a project and answers its fingerprint text, or an error. An empty
// function means that no inspector was supplied.
using ProjectInspector =
    std::function<Result<std::string, AppErrorV1>(const ProjectInspectRequest& request)>;

struct ProjectInspectionEvidence {
  std::string inspection_id;  // "pins-" + 16 lower-case hex digits
  std::string project_fingerprint;
  std::string observed_at;
  std::uint64_t lease_generation = 0;  // the generation the inspection was made for

  bool operator==(const ProjectInspectionEvidence&) const = default;
};

class ProjectMutationGuard {
 public:
  ProjectMutationGuard(ProjectMutationGuard&&) noexcept = default;
  ProjectMutationGuard& operator=(ProjectMutationGuard&&) noexcept = default;
  ProjectMutationGuard(const ProjectMutationGuard&) = delete;
  ProjectMutationGuard& operator=(const ProjectMutationGuard&) = delete;
  // A guard dropped without release removes its marker and lets its lock go;
  // its lease stays, so the project needs an inspection before the next change.
  ~ProjectMutationGuard() = default;

  const std::string& project_identity() const { return project_identity_; }
  const std::string& instance_id() const { return instance_id_; }
  std::uint64_t lease_generation() const { return lease_generation_; }
  const std::optional<ProjectInspectionEvidence>& inspection_evidence() const { return evidence_; }
  const ProjectLock& lock() const { return lock_; }
  const PendingMutationMarker& marker() const { return marker_; }

 private:
  friend Result<ProjectMutationGuard, AppErrorV1> acquire_project_mutation_guard(
      const orchestrator::TaskStorePtr&, const orchestrator::Clock&, const std::filesystem::path&,
      std::string_view, std::string_view, std::string_view, const ProjectInspector&, bool);
  friend void release_project_mutation_guard(ProjectMutationGuard guard);

  ProjectMutationGuard(ProjectLock lock, std::string project_identity, std::string instance_id,
                       PendingMutationMarker marker, orchestrator::TaskStorePtr store,
                       std::uint64_t lease_generation,
                       std::optional<ProjectInspectionEvidence> evidence)
      : lock_(std::move(lock)),
        project_identity_(std::move(project_identity)),
        instance_id_(std::move(instance_id)),
        marker_(std::move(marker)),
        store_(std::move(store)),
        lease_generation_(lease_generation),
        evidence_(std::move(evidence)) {}

  // Declared before the marker, so that a dropped guard removes the marker
  // first and lets the lock go after it.
  ProjectLock lock_;
  std::string project_identity_;
  std::string instance_id_;
  PendingMutationMarker marker_;
  orchestrator::TaskStorePtr store_;
  std::uint64_t lease_generation_ = 0;
  std::optional<ProjectInspectionEvidence> evidence_;
};

// Takes identity, lease, lock file and marker for `task_id` of the provider
// instance `instance_id`. Errors carry `correlation_id`:
// "kiv.project.identity_invalid", "kiv.project.lease_unavailable",
// "kiv.project.inspect_required", "kiv.project.inspect_failed",
// "kiv.project.lock_failed", "kiv.project.lock_held",
// "kiv.project.marker_failed". When an error is returned nothing is held.
Result<ProjectMutationGuard, AppErrorV1> acquire_project_mutation_guard(
    const orchestrator::TaskStorePtr& store, const orchestrator::Clock& clock,
    const std::filesystem::path& project_path, std::string_view instance_id,
    std::string_view task_id, std::string_view correlation_id, const ProjectInspector& inspector,
    bool inspect_on_acquire);

// Removes the marker, lets the lock file go and releases the lease; failures
// are ignored.
void release_project_mutation_guard(ProjectMutationGuard guard);

ProjectInspectRequest new_project_inspect_request(std::string_view project_path,
                                                  std::string_view task_id);

// Runs the inspector for the lease at `lease_generation` and derives the
// inspection id from the identity, the fingerprint, the generation and the
// time of observation.
Result<ProjectInspectionEvidence, AppErrorV1> inspect_project_for_lease(
    const ProjectInspector& inspector, const orchestrator::Clock& clock,
    std::string_view project_identity, const ProjectInspectRequest& request,
    std::uint64_t lease_generation, std::string_view correlation_id);

// "kiv.project.lease_unavailable" with the store error's text as "detail".
AppErrorV1 project_lease_unavailable_error(std::string_view correlation_id,
                                           const orchestrator::TaskStoreError& error);

// The diagnostic text of an error record: its type name and every field with
// its value.
std::string app_error_debug_text(const AppErrorV1& error);

}  // namespace kiv::project_manager
