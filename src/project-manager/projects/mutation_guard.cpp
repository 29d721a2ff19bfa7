#include "project-manager/projects/mutation_guard.hpp"

#include <array>
#include <cstdio>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "orchestrator/sqlite_task_store/leases.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "project-manager/projects/project_identity.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

using orchestrator::ErrorCategory;
using orchestrator::ParamMap;
using orchestrator::ParamValue;
using orchestrator::TaskStoreError;

namespace {

constexpr std::string_view kMutationKind = "material_intake";

struct GuardErrorForm {
  const char* code;
  const char* message_key;
  ErrorCategory category;
  bool recoverable;
};

constexpr GuardErrorForm kIdentityInvalid{"kiv.project.identity_invalid",
                                          "errors.project.identityInvalid",
                                          ErrorCategory::Validation, false};
constexpr GuardErrorForm kLeaseUnavailable{"kiv.project.lease_unavailable",
                                           "errors.project.leaseUnavailable",
                                           ErrorCategory::Unavailable, true};
constexpr GuardErrorForm kInspectRequired{"kiv.project.inspect_required",
                                          "errors.project.inspectRequired",
                                          ErrorCategory::Conflict, true};
constexpr GuardErrorForm kInspectFailed{"kiv.project.inspect_failed",
                                        "errors.project.inspectFailed",
                                        ErrorCategory::ExternalFailure, true};
constexpr GuardErrorForm kLockFailed{"kiv.project.lock_failed", "errors.project.lockFailed",
                                     ErrorCategory::ExternalFailure, true};
constexpr GuardErrorForm kLockHeld{"kiv.project.lock_held", "errors.project.lockHeld",
                                   ErrorCategory::Conflict, true};
constexpr GuardErrorForm kMarkerFailed{"kiv.project.marker_failed", "errors.project.markerFailed",
                                       ErrorCategory::ExternalFailure, true};

AppErrorV1 guard_error(const GuardErrorForm& form, std::string_view correlation_id) {
  AppErrorV1 error = orchestrator::new_app_error(form.code, form.category, form.message_key,
                                                 std::string(correlation_id));
  error.recoverable = form.recoverable;
  return error;
}

AppErrorV1 guard_error(const GuardErrorForm& form, std::string_view correlation_id,
                       std::string param, std::string value) {
  return orchestrator::app_error_with_param(guard_error(form, correlation_id), std::move(param),
                                            ParamValue(std::move(value)));
}

void release_lease(orchestrator::TaskStore& store, std::string_view identity,
                   std::string_view instance_id, std::uint64_t generation) {
  (void)orchestrator::release_project_mutation_lease(store, identity, instance_id, generation);
}

// Milliseconds since 1970 of the clock's current time (0 before 1970).
std::int64_t unix_millis_now(const orchestrator::Clock& clock) {
  auto millis = orchestrator::parse_rfc3339_utc_timestamp(clock.format_now_rfc3339_millis());
  return millis && *millis > 0 ? *millis : 0;
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string param_map_debug(const std::optional<ParamMap>& params) {
  if (!params) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [key, value] : *params) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(key);
    out += ": ";
    if (const auto* text = std::get_if<std::string>(&value)) {
      out += "String(" + debug_quoted(*text) + ")";
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      out += fmt::format("Bool({})", *flag);
    } else {
      out += fmt::format("Number({})", json::format_float(std::get<double>(value)));
    }
  }
  return out + "})";
}

std::string optional_text_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

}  // namespace

std::string app_error_debug_text(const AppErrorV1& error) {
  return fmt::format(
      "AppErrorV1 {{ schema_version: {}, code: {}, category: {}, message_key: {}, params: {}, "
      "recoverable: {}, retryable: {}, correlation_id: {}, field_path: {}, redacted_context: {} }}",
      error.schema_version, debug_quoted(error.code), orchestrator::variant_name(error.category),
      debug_quoted(error.message_key), param_map_debug(error.params), error.recoverable, error.retryable,
      debug_quoted(error.correlation_id), optional_text_debug(error.field_path),
      param_map_debug(error.redacted_context));
}

ProjectInspectRequest new_project_inspect_request(std::string_view project_path,
                                                  std::string_view task_id) {
  return {std::string(task_id) + "-project-inspect", std::string(project_path)};
}

AppErrorV1 project_lease_unavailable_error(std::string_view correlation_id,
                                           const TaskStoreError& error) {
  return guard_error(kLeaseUnavailable, correlation_id, "detail", error.to_string());
}

Result<ProjectInspectionEvidence, AppErrorV1> inspect_project_for_lease(
    const ProjectInspector& inspector, const orchestrator::Clock& clock,
    std::string_view project_identity, const ProjectInspectRequest& request,
    std::uint64_t lease_generation, std::string_view correlation_id) {
  if (!inspector) return Err(guard_error(kInspectRequired, correlation_id));
  auto fingerprint = inspector(request);
  if (!fingerprint) {
    return Err(guard_error(kInspectFailed, correlation_id, "detail",
                           app_error_debug_text(fingerprint.error())));
  }
  std::string observed_at = clock.format_now_rfc3339_millis();
  common::Sha256Hasher hasher;
  hasher.update(project_identity);
  hasher.update(*fingerprint);
  std::array<std::uint8_t, 8> generation{};
  for (std::size_t i = 0; i < generation.size(); ++i) {
    generation[i] = static_cast<std::uint8_t>(lease_generation >> (8 * i));
  }
  hasher.update(std::span<const std::uint8_t>(generation));
  hasher.update(observed_at);
  const std::string digest = common::to_hex_lower(hasher.finish());
  return ProjectInspectionEvidence{"pins-" + digest.substr(0, 16), std::move(fingerprint).value(),
                                   std::move(observed_at), lease_generation};
}

Result<ProjectMutationGuard, AppErrorV1> acquire_project_mutation_guard(
    const orchestrator::TaskStorePtr& store, const orchestrator::Clock& clock,
    const fs::path& project_path, std::string_view instance_id, std::string_view task_id,
    std::string_view correlation_id, const ProjectInspector& inspector, bool inspect_on_acquire) {
  // 1. Identity.
  auto identity_result = compute_project_identity(project_path);
  if (!identity_result) {
    return Err(guard_error(kIdentityInvalid, correlation_id, "detail",
                           identity_result.error().to_string()));
  }
  const std::string identity = std::move(identity_result).value();

  // 2. Lease. With an inspection on acquisition, note whether this task held
  // the lease already, so that a failed inspection gives back only a lease it
  // took just now.
  bool held_before = false;
  if (inspect_on_acquire) {
    auto prior = orchestrator::read_project_mutation_lease_locked(*store, identity);
    held_before = prior && *prior && (*prior)->owner_instance_id == instance_id &&
                  (*prior)->task_id == task_id;
  }
  std::uint64_t generation = 0;
  std::optional<ProjectInspectionEvidence> evidence;
  auto lease = orchestrator::acquire_project_mutation_lease(
      *store, identity, instance_id, task_id, clock.format_now_rfc3339_millis());
  if (lease) {
    generation = lease->generation;
    if (inspect_on_acquire) {
      auto inspected =
          inspect_project_for_lease(inspector, clock, identity,
                                    new_project_inspect_request(common::path_to_utf8(project_path), task_id),
                                    generation, correlation_id);
      if (!inspected) {
        if (!held_before) release_lease(*store, identity, instance_id, generation);
        return Err(std::move(inspected).error());
      }
      evidence = std::move(inspected).value();
    }
  } else if (lease.error().is<TaskStoreError::LeaseHeld>()) {
    auto held = orchestrator::read_project_mutation_lease_locked(*store, identity);
    if (!held) return Err(project_lease_unavailable_error(correlation_id, held.error()));
    if (!*held) return Err(guard_error(kLeaseUnavailable, correlation_id));
    const orchestrator::ProjectMutationLease& current = **held;
    if (!current.recovery_required) {
      return Err(guard_error(kLeaseUnavailable, correlation_id, "holder", current.owner_instance_id));
    }
    KIV_TRY(auto inspected,
            inspect_project_for_lease(inspector, clock, identity,
                                      new_project_inspect_request(common::path_to_utf8(project_path), task_id),
                                      current.generation, correlation_id));
    auto taken = orchestrator::take_over_project_mutation_lease(
        *store, identity, current.generation, instance_id, task_id, inspected.inspection_id,
        clock.format_now_rfc3339_millis());
    if (!taken) return Err(project_lease_unavailable_error(correlation_id, taken.error()));
    generation = taken->generation;
    evidence = std::move(inspected);
  } else {
    return Err(project_lease_unavailable_error(correlation_id, lease.error()));
  }

  // 3. Holder.
  const LockHolder holder{"provider", "default", common::current_process_id(),
                          std::string(instance_id), clock.format_now_rfc3339_millis()};

  // 4. Lock file.
  auto lock = acquire_project_lock(project_path, holder);
  if (!lock) {
    release_lease(*store, identity, instance_id, generation);
    const ProjectLockError& error = lock.error();
    switch (error.kind) {
      case ProjectLockError::Kind::Io:
        return Err(guard_error(kLockFailed, correlation_id, "detail", error.io.to_string()));
      case ProjectLockError::Kind::HeldBy:
        return Err(guard_error(kLockHeld, correlation_id, "holder", error.holder->instance_id));
      case ProjectLockError::Kind::HeldByUnknown:
        return Err(guard_error(kLockHeld, correlation_id, "holder", "unknown"));
    }
    fatal("unknown project lock error");
  }

  // 5. A marker left by an earlier change.
  const MutationMarkerState earlier = read_pending_mutation_marker(project_path);
  if (earlier.status != MutationMarkerState::Status::None) {
    if (!evidence) {
      (void)release_project_lock_file(std::move(lock).value());
      release_lease(*store, identity, instance_id, generation);
      const std::string finding =
          earlier.marker ? earlier.marker->mutation_kind : std::string("unreadable");
      return Err(guard_error(kInspectRequired, correlation_id, "finding", finding));
    }
    const fs::path marker_path = pending_mutation_marker_path(project_path);
    fs::path superseded = marker_path;
    superseded += fmt::format(".superseded-{}", unix_millis_now(clock));
    (void)common::replace_file(marker_path, superseded);
  }

  // 6. Marker.
  auto marker = write_pending_mutation_marker(project_path, kMutationKind, holder);
  if (!marker) {
    (void)release_project_lock_file(std::move(lock).value());
    release_lease(*store, identity, instance_id, generation);
    return Err(guard_error(kMarkerFailed, correlation_id, "detail", marker.error().to_string()));
  }

  return ProjectMutationGuard(std::move(lock).value(), identity, std::string(instance_id),
                              std::move(marker).value(), store, generation, std::move(evidence));
}

void release_project_mutation_guard(ProjectMutationGuard guard) {
  (void)remove_pending_mutation_marker(std::move(guard.marker_));
  (void)release_project_lock_file(std::move(guard.lock_));
  release_lease(*guard.store_, guard.project_identity_, guard.instance_id_, guard.lease_generation_);
  guard.store_.reset();
}

}  // namespace kiv::project_manager
