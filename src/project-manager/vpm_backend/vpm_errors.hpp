// The error records of package management: the VPM backend's records
// (codes "kiv.vpm."), the codes the packages routes answer with, how a
// route translates a backend record, and the guard words and codes a failed
// package command leaves in its operation record.
//
// A backend record has a fixed correlation text per area, both flags false
// (except "recoverable" on a preview drift) and at most one parameter. A
// "reason" built from a context and an error is "<context>: <error text>".
#pragma once

#include <string>
#include <string_view>

#include "orchestrator/records/task_records.hpp"

namespace kiv::project_manager {

using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;

// Backend codes.
inline constexpr const char* kVpmRepoInvalid = "kiv.vpm.repo_invalid";
inline constexpr const char* kVpmRepoNotFound = "kiv.vpm.repo_not_found";
inline constexpr const char* kVpmRepoWriteFailed = "kiv.vpm.repo_write_failed";
inline constexpr const char* kVpmRepoFetchFailed = "kiv.vpm.repo_fetch_failed";
inline constexpr const char* kVpmBackendUnavailable = "kiv.vpm.backend_unavailable";
inline constexpr const char* kVpmPreviewFailed = "kiv.vpm.preview_failed";
inline constexpr const char* kVpmNoMatchingPackage = "kiv.vpm.no_matching_package";
inline constexpr const char* kVpmPreviewDrift = "kiv.vpm.preview_drift";
inline constexpr const char* kVpmApplyFailed = "kiv.vpm.apply_failed";
inline constexpr const char* kVpmTemplateMissing = "kiv.vpm.template_missing";
// Expected from a package backend, built by none of this subsystem's Parts.
inline constexpr const char* kVpmPackageNotInstalled = "kiv.vpm.package_not_installed";

// Correlation texts.
inline constexpr const char* kCorrVpmRepoWrite = "corr-vpm-repo-write";
inline constexpr const char* kCorrVpmLibInit = "corr-vpm-lib-init";
inline constexpr const char* kCorrVpmCatalog = "corr-vpm-catalog";
inline constexpr const char* kCorrVpmLib = "corr-vpm-lib";
inline constexpr const char* kCorrVpmPreview = "corr-vpm-preview";
inline constexpr const char* kCorrVpmApply = "corr-vpm-apply";
inline constexpr const char* kCorrVpmCreate = "corr-vpm-create";

// Where a resolution runs: the apply's re-resolution or a preview.
enum class VpmStage { Apply, Preview };

AppErrorV1 repo_invalid_error(std::string_view text);
AppErrorV1 repo_invalid_error_owned(std::string text);
AppErrorV1 repo_write_failed_io_error(std::string_view context, std::string_view io_error);
AppErrorV1 repo_write_failed_json_error(std::string_view context, std::string_view json_error);
AppErrorV1 repo_fetch_failed_io_error(std::string_view io_error);
AppErrorV1 repo_fetch_failed_json_error(std::string_view json_error);
AppErrorV1 repo_fetch_failed_error_owned(std::string reason);
AppErrorV1 repo_state_unavailable_error(std::string text);
AppErrorV1 backend_unavailable_io_error(std::string_view context, std::string_view io_error);
AppErrorV1 preview_failed_io_error(std::string_view context, std::string_view io_error);
// A project that a package operation could not load, with the reason
// "loading project: <text>". A folder that is not there is the project's
// absence, "kiv.project.project_not_found" (validation), as the project
// routes call a project they cannot find; any other failure (the folder or
// its VPM manifest cannot be read) is "kiv.vpm.preview_failed"
// ("corr-vpm-lib"). Never the backend's unavailability: the package
// backend works, the project does not.
AppErrorV1 project_load_failed_error(bool folder_missing, std::string_view text);
AppErrorV1 repo_not_found_error(std::string_view repo_id);
// "kiv.vpm.backend_unavailable" of the backend's set-up ("corr-vpm-lib-init").
AppErrorV1 backend_init_failed_error(std::string reason);
// "kiv.vpm.preview_failed" of a preview's resolution ("corr-vpm-preview").
AppErrorV1 preview_resolution_failed_error(std::string reason);
AppErrorV1 no_matching_package_error(std::string package_id, VpmStage stage);
AppErrorV1 version_invalid_error(std::string version, VpmStage stage);
AppErrorV1 preview_drift_error();
AppErrorV1 apply_failed_error(std::string reason);
// A project created from a template could not be renamed: the settings
// could not be written back (external_failure) or the name could not be
// rendered as JSON text (internal).
AppErrorV1 template_missing_error(std::string reason, bool rendering_failed);
// "kiv.project.target_exists" (conflict, "corr-vpm-create"): the folder of a
// project to create is taken (parameter "reason" says by what).
AppErrorV1 project_target_exists_error(std::string reason);
// "kiv.vpm.package_not_installed": a removal names a package that the
// project's VPM manifest does not hold (parameter "package").
AppErrorV1 package_not_installed_error(std::string package_id, VpmStage stage);
// "kiv.vpm.capability_missing" of a backend operation that its probe does
// not offer ("corr-vpm-lib"), for a caller that calls it anyway.
AppErrorV1 operation_not_offered_error();

// A route-level error: code, message key and category of the envelope.
struct RouteError {
  std::string_view code;
  std::string_view message_key;
  ErrorCategory category;
};
inline constexpr RouteError kPackagesInvalidParams{"kiv.packages.invalid_params", "errors.packages.invalidParams",
                                                   ErrorCategory::Validation};
inline constexpr RouteError kPackagesUnavailable{"kiv.packages.unavailable", "errors.packages.unavailable",
                                                 ErrorCategory::Unavailable};
inline constexpr RouteError kVpmCapabilityMissing{"kiv.vpm.capability_missing", "errors.vpm.capabilityMissing",
                                                  ErrorCategory::Unavailable};
inline constexpr RouteError kProjectNotFound{"kiv.project.project_not_found", "errors.project.projectNotFound",
                                             ErrorCategory::Validation};
inline constexpr RouteError kProviderPersistenceFailed{"kiv.provider.persistence_failed",
                                                       "errors.provider.persistence", ErrorCategory::Internal};
inline constexpr RouteError kProviderUnknownMethod{"kiv.provider.unknown_method", "errors.provider.unknownMethod",
                                                   ErrorCategory::Validation};

// The code, message key and category a route answers for a backend record
// it received for request `method`: "packages.previewInstall" turns a
// no-matching-package record into "kiv.packages.package_not_found" and a
// preview failure into "kiv.packages.preview_failed";
// "packages.previewRemove" turns "kiv.vpm.package_not_installed" into
// "kiv.packages.package_not_found"; every other record keeps its code and
// key. The category is always the record's. The texts point into `record`
// or are static.
RouteError route_error_for_backend_record(std::string_view method, const AppErrorV1& record);

// What a package command's body applied when its backend call failed.
enum class PackageCommandKind { ApplyInstall, ApplyRemove, Other };

struct RejectedOperationCodes {
  std::string_view guard;
  std::string_view code;
};

// The guard word and code of the rejected operation record.
RejectedOperationCodes rejected_operation_codes(std::string_view backend_code, PackageCommandKind kind);

}  // namespace kiv::project_manager
