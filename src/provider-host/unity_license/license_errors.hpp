// The errors of the Unity licence feature. Each has the code
// "kiv.unity_license." followed by its own code, the message key
// "errors.unityLicense.failed", the correlation id "unity-license", no
// params, recoverable true and retryable false; the category is
// "unavailable" for the code "unavailable" and "validation" for every other.
#pragma once

#include <string_view>

#include "orchestrator/records/task_records.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kUnityLicenseMessageKey = "errors.unityLicense.failed";
inline constexpr std::string_view kUnityLicenseCorrelationId = "unity-license";

inline constexpr std::string_view kUnityLicenseUnavailable = "unavailable";
inline constexpr std::string_view kUnityLicenseInvalidParams = "invalid_params";
inline constexpr std::string_view kUnityLicenseEditorUnavailable = "editor_unavailable";
inline constexpr std::string_view kUnityLicenseProjectUnavailable = "project_unavailable";
inline constexpr std::string_view kUnityLicenseStoreFailed = "store_failed";

// The error with code "kiv.unity_license." + `code`.
orchestrator::AppErrorV1 unity_license_error(std::string_view code);

// "kiv.unity_license.project_unavailable", with no cause attached.
orchestrator::AppErrorV1 new_project_unavailable_error();

// The two errors of the check job when an operating-system failure is at
// hand; the failure is dropped, so no system text reaches the front end.
template <class Failure>
orchestrator::AppErrorV1 unity_license_project_unavailable_error(const Failure&) {
  return unity_license_error(kUnityLicenseProjectUnavailable);
}
template <class Failure>
orchestrator::AppErrorV1 unity_license_store_failed_error(const Failure&) {
  return unity_license_error(kUnityLicenseStoreFailed);
}

}  // namespace kiv::provider_host
