#include "project-manager/packages_backend/packages_backend.hpp"

#include <sys/stat.h>

namespace kiv::project_manager {

BackendResult<ProvisionedProjectReport> PackagesBackend::verify_provisioned_project(
    const std::filesystem::path& folder) {
  ProvisionedProjectReport report;
  for (const char* relative : {"ProjectSettings/ProjectVersion.txt", "Packages/manifest.json"}) {
    struct stat st {};
    const std::filesystem::path path = folder / relative;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) report.problems.emplace_back(relative, "missing");
  }
  return report;
}

}  // namespace kiv::project_manager
