/*
 * Adapts the VPM backend to the package environment interface, so that the work-project
 * preparation can run without knowing the backend. Each operation forwards to a backend function
 * with the one backend the object owns. Error handling differs by operation: a repository
 * registration failure is reworded as a production error, while the others pass the backend's
 * errors on. No lock is taken here.
 */
#include "provider-host/yox_production_adapter/package_environment.hpp"

#include <utility>

#include <fmt/format.h>

#include "orchestrator/yox_production/production_error.hpp"
#include "project-manager/vpm_backend/package_changes.hpp"
#include "provider-host/yox_production_adapter/known_package_install.hpp"

namespace kiv::provider_host {

namespace detail_package_environment {

// The first text parameter of an error, as a short explanation.
std::string error_text(const orchestrator::AppErrorV1& error) {
  // An error with code "x" whose first text parameter is "offline" becomes "x: offline".
  // Parameters of other types are skipped, and without a text parameter the code stands alone.
  if (error.params) {
    for (const auto& [name, value] : *error.params) {
      if (const auto* text = std::get_if<std::string>(&value)) return error.code + ": " + *text;
    }
  }
  return error.code;
}

class VpmPackageEnvironment final : public PackageEnvironment {
 public:
  explicit VpmPackageEnvironment(project_manager::VpmBackend backend) : backend_(std::move(backend)) {}

  Result<void, orchestrator::AppErrorV1> ensure_official_repository() override {
    return project_manager::ensure_official_vpm_repository(backend_);
  }

  Result<void, orchestrator::AppErrorV1> register_repository(std::string_view index_url,
                                                             std::string_view display_name) override {
    auto ensured = ensure_known_package_repository(backend_, index_url, display_name);
    if (ensured) return {};
    // An error that already carries a production code is passed on untouched, so its code and
    // parameters survive. Any other error is wrapped below, with the repository's display name
    // telling the user which one failed.
    if (ensured.error().code.starts_with(orchestrator::kYoxProductionCodePrefix)) return ensured;
    return Err(orchestrator::new_yox_production_error(
        "dependencies_unavailable", fmt::format("The {} repository could not be registered ({}).", display_name,
                                                error_text(ensured.error()))));
  }

  Result<project_manager::ChangePreviewV1, orchestrator::AppErrorV1> preview_changes(
      const std::filesystem::path& project, const std::vector<project_manager::PackageRequestV1>& requests) override {
    return project_manager::preview_vpm_changes(backend_, project, requests);
  }

  Result<void, orchestrator::AppErrorV1> apply_changes_if_preview_unchanged(
      const std::filesystem::path& project, const std::vector<project_manager::PackageRequestV1>& requests,
      const std::string& digest) override {
    // The digest must come from a preview of the same project and requests, as it ties this apply
    // to what was previewed. The backend's success value is dropped because the interface reports
    // only success or failure.
    auto applied = project_manager::apply_vpm_changes_if_preview_unchanged(backend_, project, requests, digest);
    if (!applied) return Err(std::move(applied.error()));
    return {};
  }

 private:
  project_manager::VpmBackend backend_;
};

}  // namespace detail_package_environment

// The backend is moved in, so the returned environment owns it and the caller's object should not
// be used afterwards.
std::unique_ptr<PackageEnvironment> vpm_package_environment(project_manager::VpmBackend backend) {
  return std::make_unique<detail_package_environment::VpmPackageEnvironment>(std::move(backend));
}

}  // namespace kiv::provider_host
