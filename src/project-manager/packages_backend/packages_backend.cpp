#include "project-manager/packages_backend/packages_backend.hpp"

#include "common/file_io.hpp"

namespace kiv::project_manager {

BackendResult<ProvisionedProjectReport> PackagesBackend::verify_provisioned_project(
    const std::filesystem::path& folder) {
  ProvisionedProjectReport report;
  for (const char* relative : {"ProjectSettings/ProjectVersion.txt", "Packages/manifest.json"}) {
    const std::filesystem::path path = folder / relative;
    auto st = common::file_info(path);
    if (!st || st->kind != common::FileKind::Regular) report.problems.emplace_back(relative, "missing");
  }
  return report;
}

}  // namespace kiv::project_manager
