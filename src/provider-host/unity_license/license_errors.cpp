#include "provider-host/unity_license/license_errors.hpp"

#include <string>

namespace kiv::provider_host {

orchestrator::AppErrorV1 unity_license_error(std::string_view code) {
  const auto category = code == kUnityLicenseUnavailable ? orchestrator::ErrorCategory::Unavailable
                                                         : orchestrator::ErrorCategory::Validation;
  auto error = orchestrator::new_app_error("kiv.unity_license." + std::string(code), category,
                                           std::string(kUnityLicenseMessageKey),
                                           std::string(kUnityLicenseCorrelationId));
  error.recoverable = true;
  return error;
}

orchestrator::AppErrorV1 new_project_unavailable_error() {
  return unity_license_error(kUnityLicenseProjectUnavailable);
}

}  // namespace kiv::provider_host
