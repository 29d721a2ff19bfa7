#include "provider-host/packages_routes/package_task_bodies.hpp"

#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/environment/probe_support.hpp"
#include "project-manager/vpm_backend/vpm_errors.hpp"
#include "provider-host/records/package_operation_records.hpp"

namespace kiv::provider_host {

namespace {

using orchestrator::AppErrorV1;
using orchestrator::TaskBody;
using orchestrator::TaskBodyOutcome;
using orchestrator::TaskContext;
using project_manager::PackageCommandKind;
using project_manager::PackageProject;

// Wraps an operation record as the task's result.
template <class Record>
TaskBodyOutcome operation_result(std::string_view version, std::string_view operation,
                                 const Record& record) {
  return std::optional<json::Value>(json::to_value(
      PackageOperationResult{std::string(version), std::string(operation), json::to_value(record)}));
}

std::string port_detail(const AppErrorV1& error) {
  return fmt::format("port code {}: {}", error.code, error.message_key);
}

// The backend error's own "reason" parameter, when it has a text one.
std::optional<std::string> backend_reason(const AppErrorV1& error) {
  if (!error.params) return std::nullopt;
  const auto it = error.params->find("reason");
  if (it == error.params->end()) return std::nullopt;
  if (const auto* reason = std::get_if<std::string>(&it->second)) return *reason;
  return std::nullopt;
}

// Every rejected record carries the backend's reason when it has one: the
// code alone cannot say what happened ("kiv.vpm.repo_write_failed" of a
// settings file that does not parse, where nothing was written; a refresh
// whose host cannot be reached; a folder outside the allowed ones).
RejectedOperationRecord rejected_by_backend(std::string_view tag, const AppErrorV1& error,
                                            PackageCommandKind kind) {
  const auto codes = project_manager::rejected_operation_codes(error.code, kind);
  RejectedOperationRecord record = build_rejected_operation_record(tag, codes.guard, codes.code, port_detail(error));
  record.reason = backend_reason(error);
  return record;
}

// One backend call whose failure gives the "execution_failed" record.
template <class Call, class Success>
TaskBody simple_body(PackagesBackendPtr backend, std::string_view version,
                     std::string_view operation, std::string_view tag, Call call,
                     Success success) {
  return [backend = std::move(backend), version, operation, tag, call = std::move(call),
          success = std::move(success)](TaskContext&) -> TaskBodyOutcome {
    auto outcome = call(*backend);
    if (!outcome) {
      return operation_result(version, operation,
                              rejected_by_backend(tag, outcome.error(), PackageCommandKind::Other));
    }
    if constexpr (std::is_void_v<typename decltype(outcome)::value_type>) {
      return operation_result(version, operation, success());
    } else {
      return operation_result(version, operation, success(std::move(outcome).value()));
    }
  };
}

TaskBody repo_body(PackagesBackendPtr backend, std::string repo_id, std::string_view version,
                   std::string_view operation, std::string_view tag, std::string_view kind,
                   project_manager::BackendResult<void> (project_manager::PackagesBackend::*op)(
                       const std::string&)) {
  return simple_body(
      std::move(backend), version, operation, tag,
      [repo_id, op](project_manager::PackagesBackend& b) { return (b.*op)(repo_id); },
      [repo_id, tag, kind] {
        return RepoOperationRecord{std::string(tag), std::string(kind), repo_id};
      });
}

// The item array `key` of a successful apply, or none.
std::optional<std::vector<json::Value>> item_array(const json::Value& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return std::nullopt;
  return std::vector<json::Value>(it->begin(), it->end());
}

std::string drift_detail(std::string_view confirmed, std::string_view previewed) {
  return fmt::format("confirmed digest {} does not match the re-computed preview digest {}",
                     confirmed, previewed);
}

}  // namespace

TaskBody make_enable_repo_body(PackagesBackendPtr backend, std::string repo_id) {
  return repo_body(std::move(backend), std::move(repo_id), "0.6", "packages.enableRepo",
                   kPackagesOpsRepoLifecycle, "enabled", &project_manager::PackagesBackend::enable_repo);
}

TaskBody make_disable_repo_body(PackagesBackendPtr backend, std::string repo_id) {
  return repo_body(std::move(backend), std::move(repo_id), "0.6", "packages.disableRepo",
                   kPackagesOpsRepoLifecycle, "disabled",
                   &project_manager::PackagesBackend::disable_repo);
}

TaskBody make_remove_repo_body(PackagesBackendPtr backend, std::string repo_id) {
  return repo_body(std::move(backend), std::move(repo_id), "0.4", "packages.removeRepo",
                   kPackagesOpsRepoSet, "removed", &project_manager::PackagesBackend::remove_repo);
}

TaskBody make_refresh_repo_body(PackagesBackendPtr backend, std::string repo_id) {
  return simple_body(
      std::move(backend), "0.6", "packages.refreshRepo", kPackagesOpsRepoLifecycle,
      [repo_id](project_manager::PackagesBackend& b) { return b.refresh_repo(repo_id); },
      [repo_id](bool updated) {
        RepoRefreshedRecord record;
        record.repo_id = repo_id;
        record.cache_updated = updated;
        return record;
      });
}

TaskBody make_add_local_repo_body(PackagesBackendPtr backend, std::string path, std::string name) {
  return simple_body(
      std::move(backend), "0.4", "packages.addLocalRepo", kPackagesOpsRepoSet,
      [path, name](project_manager::PackagesBackend& b) { return b.add_local_repo(path, name); },
      [path, name] {
        LocalRepoReceiptRecord record;
        record.path = path;
        record.name = name;
        return record;
      });
}

TaskBody make_add_remote_repo_body(PackagesBackendPtr backend, std::string url, std::string name) {
  return simple_body(
      std::move(backend), "0.4", "packages.addRemoteRepo", kPackagesOpsRepoSet,
      [url, name](project_manager::PackagesBackend& b) { return b.add_remote_repo(url, name); },
      [url, name] {
        RemoteRepoReceiptRecord record;
        record.url = url;
        record.name = name;
        return record;
      });
}

TaskBody make_create_project_body(PackagesBackendPtr backend, std::string parent, std::string name,
                                  std::optional<std::string> template_id) {
  return simple_body(
      std::move(backend), "0.5", "packages.createProject", kPackagesOpsCreate,
      [parent = std::move(parent), name = std::move(name),
       template_id = std::move(template_id)](project_manager::PackagesBackend& b) {
        return b.create_project(parent, name, template_id);
      },
      [](project_manager::CreatedProject created) {
        ProjectCreatedRecord record;
        record.project_id = std::move(created.project_id);
        record.project_path = orchestrator::path_text(created.project_path);
        return record;
      });
}

TaskBody make_register_local_package_body(PackagesBackendPtr backend, std::string package_root) {
  return simple_body(
      std::move(backend), "0.3", "packages.registerLocalPackage", kPackagesOpsRegister,
      [package_root](project_manager::PackagesBackend& b) {
        return b.register_local_package(common::path_from_utf8(package_root));
      },
      [package_root] {
        PackageRegisteredRecord record;
        record.package_root = package_root;
        return record;
      });
}

TaskBody make_apply_remove_body(PackagesBackendPtr backend, RemovePackagesParams params) {
  return [backend = std::move(backend),
          params = std::move(params)](TaskContext&) -> TaskBodyOutcome {
    constexpr std::string_view kVersion = "0.1";
    constexpr std::string_view kOperation = "packages.applyRemove";
    const auto rejected = [&](const AppErrorV1& error) {
      return operation_result(kVersion, kOperation,
                              rejected_by_backend(kPackagesOpsRemove, error,
                                                  PackageCommandKind::ApplyRemove));
    };
    const PackageProject project = PackageProject::from_text(params.project_path);
    auto preview = backend->preview_remove(project, params.package_ids);
    if (!preview) return rejected(preview.error());
    if (preview->digest != params.confirmed_digest) {
      return operation_result(
          kVersion, kOperation,
          build_rejected_operation_record(kPackagesOpsRemove, "preview_drift",
                                          "kiv.packages.preview_drift",
                                          drift_detail(params.confirmed_digest, preview->digest)));
    }
    auto applied = backend->apply_remove(project, params.package_ids, params.confirmed_digest);
    if (!applied) return rejected(applied.error());
    auto items = item_array(*applied, "removed");
    if (!items) {
      return operation_result(
          kVersion, kOperation,
          build_rejected_operation_record(
              kPackagesOpsRemove, "execution_failed", "kiv.packages.execution_failed",
              "the backend result carried no `removed` item array (port contract: {\"removed\": items})"));
    }
    RemoveReceiptRecord record;
    record.project_path = params.project_path;
    record.confirmed_digest = params.confirmed_digest;
    record.requested_package_ids = params.package_ids;
    record.removed_items = std::move(*items);
    return operation_result(kVersion, kOperation, record);
  };
}

TaskBody make_apply_install_body(PackagesBackendPtr backend, InstallPackagesParams params) {
  return [backend = std::move(backend),
          params = std::move(params)](TaskContext&) -> TaskBodyOutcome {
    constexpr std::string_view kVersion = "0.2";
    constexpr std::string_view kOperation = "packages.applyInstall";
    const auto rejected = [&](const AppErrorV1& error) {
      return operation_result(kVersion, kOperation,
                              rejected_by_backend(kPackagesOpsInstall, error,
                                                  PackageCommandKind::ApplyInstall));
    };
    const PackageProject project = PackageProject::from_text(params.project_path);
    auto preview = backend->preview_install(project, params.packages);
    if (!preview) return rejected(preview.error());
    if (preview->digest != params.confirmed_digest) {
      return operation_result(
          kVersion, kOperation,
          build_rejected_operation_record(kPackagesOpsInstall, "preview_drift",
                                          "kiv.packages.preview_drift",
                                          drift_detail(params.confirmed_digest, preview->digest)));
    }
    auto applied = backend->apply_install(project, params.packages, params.confirmed_digest);
    if (!applied) return rejected(applied.error());
    auto items = item_array(*applied, "applied");
    if (!items) {
      return operation_result(
          kVersion, kOperation,
          build_rejected_operation_record(
              kPackagesOpsInstall, "execution_failed", "kiv.packages.execution_failed",
              "the backend result carried no `applied` item array (port contract: {\"applied\": items})"));
    }
    InstallReceiptRecord record;
    record.project_path = params.project_path;
    record.confirmed_digest = params.confirmed_digest;
    record.requested_packages = params.packages;
    record.applied_items = std::move(*items);
    return operation_result(kVersion, kOperation, record);
  };
}

}  // namespace kiv::provider_host
