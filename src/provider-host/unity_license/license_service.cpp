#include "provider-host/unity_license/license_service.hpp"

namespace kiv::provider_host {

std::filesystem::path unity_license_state_folder(const std::filesystem::path& task_database) {
  return task_database.parent_path() / kUnityLicenseStateFolderName;
}

}  // namespace kiv::provider_host
