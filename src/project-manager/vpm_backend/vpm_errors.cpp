/*
 * Builds the error records that package operations return and translates them for the callers
 * further out. Most builders go through with_reason, which puts a free text under the parameter
 * "reason"; the others name a repository, package or version instead, or carry no parameter. A
 * VpmStage picks the correlation text where a preview and an apply share a failure.
 * route_error_for_backend_record and rejected_operation_codes later decide by the record's code,
 * so the code a builder sets also steers what they answer.
 */
#include "project-manager/vpm_backend/vpm_errors.hpp"

namespace kiv::project_manager {

namespace {

// The shared end of the builders with a reason. The two translations at the end of the file do not
// look at the reason text, so its wording can change without altering what they answer.
AppErrorV1 with_reason(const char* code, ErrorCategory category, const char* key, const char* correlation,
                       std::string reason) {
  return orchestrator::app_error_with_param(orchestrator::new_app_error(code, category, key, correlation),
                                            "reason", std::move(reason));
}

// For example, "saving VPM settings" and "disk full" give "saving VPM settings: disk full".
std::string context_reason(std::string_view context, std::string_view error) {
  std::string s(context);
  s += ": ";
  s += error;
  return s;
}

AppErrorV1 repo_write_failed(std::string reason) {
  return with_reason(kVpmRepoWriteFailed, ErrorCategory::ExternalFailure, "errors.vpm.repoWriteFailed",
                     kCorrVpmRepoWrite, std::move(reason));
}

const char* stage_correlation(VpmStage stage) { return stage == VpmStage::Apply ? kCorrVpmApply : kCorrVpmPreview; }

}  // namespace

AppErrorV1 repo_invalid_error(std::string_view text) { return repo_invalid_error_owned(std::string(text)); }

AppErrorV1 repo_invalid_error_owned(std::string text) {
  return with_reason(kVpmRepoInvalid, ErrorCategory::Validation, "errors.vpm.repoInvalid", kCorrVpmRepoWrite,
                     std::move(text));
}

AppErrorV1 repo_write_failed_io_error(std::string_view context, std::string_view io_error) {
  return repo_write_failed(context_reason(context, io_error));
}

AppErrorV1 repo_write_failed_json_error(std::string_view context, std::string_view json_error) {
  return repo_write_failed(context_reason(context, json_error));
}

AppErrorV1 repo_fetch_failed_error_owned(std::string reason) {
  return with_reason(kVpmRepoFetchFailed, ErrorCategory::ExternalFailure, "errors.vpm.repoFetchFailed",
                     kCorrVpmRepoWrite, std::move(reason));
}

AppErrorV1 repo_fetch_failed_io_error(std::string_view io_error) {
  return repo_fetch_failed_error_owned(std::string(io_error));
}

AppErrorV1 repo_fetch_failed_json_error(std::string_view json_error) {
  return repo_fetch_failed_error_owned(std::string(json_error));
}

// Shares its code with backend_unavailable_io_error and backend_init_failed_error; the reason's
// fixed opening tells a bad state file from settings or a package cache that failed to load.
AppErrorV1 repo_state_unavailable_error(std::string text) {
  return with_reason(kVpmBackendUnavailable, ErrorCategory::Unavailable, "errors.vpm.backendUnavailable",
                     kCorrVpmCatalog, "reading the KIV repository state file: " + text);
}

AppErrorV1 backend_unavailable_io_error(std::string_view context, std::string_view io_error) {
  return with_reason(kVpmBackendUnavailable, ErrorCategory::Unavailable, "errors.vpm.backendUnavailable",
                     kCorrVpmCatalog, context_reason(context, io_error));
}

AppErrorV1 preview_failed_io_error(std::string_view context, std::string_view io_error) {
  return with_reason(kVpmPreviewFailed, ErrorCategory::ExternalFailure, "errors.vpm.previewFailed", kCorrVpmLib,
                     context_reason(context, io_error));
}

// The two branches differ in code, key and category but give the same form of reason. A text of
// "access denied" with folder_missing false becomes kiv.vpm.preview_failed with "loading project:
// access denied".
AppErrorV1 project_load_failed_error(bool folder_missing, std::string_view text) {
  if (!folder_missing) return preview_failed_io_error("loading project", text);
  // The route error's texts are literals, so their data ends in a NUL.
  return with_reason(kProjectNotFound.code.data(), kProjectNotFound.category, kProjectNotFound.message_key.data(),
                     kCorrVpmLib, context_reason("loading project", text));
}

AppErrorV1 repo_not_found_error(std::string_view repo_id) {
  return orchestrator::app_error_with_param(
      orchestrator::new_app_error(kVpmRepoNotFound, ErrorCategory::Validation, "errors.vpm.repoNotFound",
                                  kCorrVpmRepoWrite),
      "repoId", std::string(repo_id));
}

// The correlation text sets a failed set-up apart from a failed load of settings or caches, which
// has the same code, key and category.
AppErrorV1 backend_init_failed_error(std::string reason) {
  return with_reason(kVpmBackendUnavailable, ErrorCategory::Unavailable, "errors.vpm.backendUnavailable",
                     kCorrVpmLibInit, std::move(reason));
}

AppErrorV1 preview_resolution_failed_error(std::string reason) {
  return with_reason(kVpmPreviewFailed, ErrorCategory::ExternalFailure, "errors.vpm.previewFailed",
                     kCorrVpmPreview, std::move(reason));
}

AppErrorV1 no_matching_package_error(std::string package_id, VpmStage stage) {
  return orchestrator::app_error_with_param(
      orchestrator::new_app_error(kVpmNoMatchingPackage, ErrorCategory::Dependency, "errors.vpm.noMatchingPackage",
                                  stage_correlation(stage)),
      "package", std::move(package_id));
}

// Uses the code of no_matching_package_error with its own key, category and parameter.
// route_error_for_backend_record looks at the code, so for packages.previewInstall both become
// package_not_found, and the category, validation here and dependency there, is what still
// differs.
AppErrorV1 version_invalid_error(std::string version, VpmStage stage) {
  return orchestrator::app_error_with_param(
      orchestrator::new_app_error(kVpmNoMatchingPackage, ErrorCategory::Validation, "errors.vpm.versionInvalid",
                                  stage_correlation(stage)),
      "version", std::move(version));
}

AppErrorV1 preview_drift_error() {
  AppErrorV1 e = orchestrator::new_app_error(kVpmPreviewDrift, ErrorCategory::Conflict, "errors.vpm.previewDrift",
                                             kCorrVpmApply);
  // The other builders leave the flags as new_app_error gives them.
  e.recoverable = true;
  return e;
}

AppErrorV1 apply_failed_error(std::string reason) {
  return with_reason(kVpmApplyFailed, ErrorCategory::ExternalFailure, "errors.vpm.applyFailed", kCorrVpmApply,
                     std::move(reason));
}

AppErrorV1 template_missing_error(std::string reason, bool rendering_failed) {
  // The flag changes the category alone; code, key and correlation text are the same for both
  // causes.
  return with_reason(kVpmTemplateMissing, rendering_failed ? ErrorCategory::Internal : ErrorCategory::ExternalFailure,
                     "errors.vpm.templateCopyFailed", kCorrVpmCreate, std::move(reason));
}

AppErrorV1 project_target_exists_error(std::string reason) {
  return with_reason("kiv.project.target_exists", ErrorCategory::Conflict, "errors.project.targetExists",
                     kCorrVpmCreate, std::move(reason));
}

AppErrorV1 package_not_installed_error(std::string package_id, VpmStage stage) {
  return orchestrator::app_error_with_param(
      orchestrator::new_app_error(kVpmPackageNotInstalled, ErrorCategory::Validation,
                                  "errors.vpm.packageNotInstalled", stage_correlation(stage)),
      "package", std::move(package_id));
}

AppErrorV1 operation_not_offered_error() {
  return orchestrator::new_app_error(std::string(kVpmCapabilityMissing.code), kVpmCapabilityMissing.category,
                                     std::string(kVpmCapabilityMissing.message_key), kCorrVpmLib);
}

// The answer holds views, and in the fall-through case they point into record.code and
// record.message_key, so the record must outlive it. The method decides first: the same
// no-matching-package record that becomes package_not_found for packages.previewInstall passes
// unchanged for any other method.
RouteError route_error_for_backend_record(std::string_view method, const AppErrorV1& record) {
  constexpr std::string_view kNotFoundCode = "kiv.packages.package_not_found";
  constexpr std::string_view kNotFoundKey = "errors.packages.packageNotFound";
  if (method == "packages.previewInstall") {
    if (record.code == kVpmNoMatchingPackage) return {kNotFoundCode, kNotFoundKey, record.category};
    if (record.code == kVpmPreviewFailed) {
      return {"kiv.packages.preview_failed", "errors.packages.previewFailed", record.category};
    }
  }
  if (method == "packages.previewRemove" && record.code == kVpmPackageNotInstalled) {
    return {kNotFoundCode, kNotFoundKey, record.category};
  }
  return {record.code, record.message_key, record.category};
}

// The drift test comes first and holds for both apply kinds. A missing package counts only with
// its own kind: ApplyInstall with kiv.vpm.package_not_installed ends at execution_failed, as does
// every code under Other. The returned texts are literals, so they stay valid without the record.
RejectedOperationCodes rejected_operation_codes(std::string_view backend_code, PackageCommandKind kind) {
  const bool apply = kind != PackageCommandKind::Other;
  if (apply && backend_code == kVpmPreviewDrift) return {"preview_drift", "kiv.packages.preview_drift"};
  if ((kind == PackageCommandKind::ApplyInstall && backend_code == kVpmNoMatchingPackage) ||
      (kind == PackageCommandKind::ApplyRemove && backend_code == kVpmPackageNotInstalled)) {
    return {"package_not_found", "kiv.packages.package_not_found"};
  }
  return {"execution_failed", "kiv.packages.execution_failed"};
}

}  // namespace kiv::project_manager
