// The isolated package environment of the production adapter, as the
// work-project preparation uses it: the official VRChat repository, the
// registration of further repositories, and the preview and confirmed apply
// of package requests into a work project.
//
// The standard implementation is the VPM backend over the "vpm-environment"
// folder of the adapter's data folder; tests record what is asked. Callers
// hold the process-wide "Yox VPM environment" lock around every use.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "project-manager/records/package_records.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"

namespace kiv::provider_host {

class PackageEnvironment {
 public:
  virtual ~PackageEnvironment() = default;

  // Seeds and checks the official repository; the backend's errors pass.
  virtual Result<void, orchestrator::AppErrorV1> ensure_official_repository() = 0;
  // Registers the repository whose index is at `index_url` under
  // `display_name` (nothing when it is registered and cached already); a
  // failure is the production error dependencies_unavailable.
  virtual Result<void, orchestrator::AppErrorV1> register_repository(std::string_view index_url,
                                                                     std::string_view display_name) = 0;
  virtual Result<project_manager::ChangePreviewV1, orchestrator::AppErrorV1> preview_changes(
      const std::filesystem::path& project, const std::vector<project_manager::PackageRequestV1>& requests) = 0;
  // Recomputes the preview and applies it when its digest is still `digest`.
  virtual Result<void, orchestrator::AppErrorV1> apply_changes_if_preview_unchanged(
      const std::filesystem::path& project, const std::vector<project_manager::PackageRequestV1>& requests,
      const std::string& digest) = 0;
};

// The environment over an opened VPM backend.
std::unique_ptr<PackageEnvironment> vpm_package_environment(project_manager::VpmBackend backend);

}  // namespace kiv::provider_host
