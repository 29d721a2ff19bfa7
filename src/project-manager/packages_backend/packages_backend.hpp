// PackagesBackend: the service behind the "packages." method family and its
// task bodies. The host holds at most one implementation, shared by the
// routes on the frame loop's thread and by every package task's worker
// thread, so every probe and operation must be safe to call concurrently;
// serialising changes that touch the same settings or project is the
// implementation's business.
//
// Probes answer at once and cannot fail. Queries and changes answer their
// value or an error record; callers read only its code, message key and
// category. Codes that callers treat specially: "kiv.vpm.preview_failed",
// "kiv.vpm.no_matching_package", "kiv.vpm.package_not_installed",
// "kiv.vpm.preview_drift".
//
// Texts that name folders or URLs ("packageRoot", "path", "parent", "url",
// a new project's name) arrive unchecked from the front end: an
// implementation passes them through backend_input_checks.hpp before use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/path_text.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "project-manager/records/package_records.hpp"

namespace kiv::project_manager {

template <class T>
using BackendResult = Result<T, orchestrator::AppErrorV1>;

// The project argument of the project operations: the request's
// "projectPath" text unchanged, and the same text as a file-system path
// (not normalised).
struct PackageProject {
  std::string project_path;
  std::filesystem::path path;

  static PackageProject from_text(std::string text) {
    std::filesystem::path path = common::path_from_utf8(text);
    return PackageProject{std::move(text), std::move(path)};
  }
};

struct ProjectCapabilities {
  bool create_project = false;
  bool install = false;
  bool list_installed = false;
  bool remove = false;
};

struct RepositorySetCapabilities {
  bool add_remote = false;
  bool add_local = false;
  bool remove = false;
  bool any() const { return add_remote || add_local || remove; }
};

struct RepositoryLifecycleCapabilities {
  bool enable = false;
  bool disable = false;
  bool refresh = false;
  bool any() const { return enable || disable || refresh; }
};

// What `create_project` made.
struct CreatedProject {
  std::string project_id;
  std::filesystem::path project_path;
};

// What `verify_provisioned_project` found wrong in a newly created project:
// pairs of (path relative to the project, problem), e.g.
// ("ProjectSettings/ProjectVersion.txt", "missing").
struct ProvisionedProjectReport {
  std::vector<std::pair<std::string, std::string>> problems;
};

class PackagesBackend {
 public:
  virtual ~PackagesBackend() = default;

  // --- probes ---------------------------------------------------------------
  virtual ProjectCapabilities project_capabilities() const = 0;
  // "packages.listRepos" and "packages.packageCatalog" are offered.
  virtual bool supports_queries() const = 0;
  virtual bool supports_register() const = 0;
  virtual RepositorySetCapabilities repository_set_capabilities() const = 0;
  virtual bool supports_repo_catalog() const = 0;
  virtual RepositoryLifecycleCapabilities repository_lifecycle_capabilities() const = 0;
  // Choose the newer form of a query; they guard nothing.
  virtual bool supports_repo_listing_v2() const = 0;
  virtual bool supports_catalog_v2() const = 0;
  virtual bool supports_installed_v2() const = 0;
  virtual bool supports_templates() const = 0;

  // --- project packages ------------------------------------------------------
  // Packages in request order. The preview's digest is the text the matching
  // apply accepts as confirmed while the change set stays the same.
  virtual BackendResult<ChangePreviewV1> preview_install(
      const PackageProject& project, const std::vector<PackageRequestV1>& packages) = 0;
  // Answers an object whose "applied" member is the array of what was applied.
  virtual BackendResult<json::Value> apply_install(const PackageProject& project,
                                                   const std::vector<PackageRequestV1>& packages,
                                                   const std::string& confirmed_digest) = 0;
  virtual BackendResult<ChangePreviewV1> preview_remove(
      const PackageProject& project, const std::vector<std::string>& package_ids) = 0;
  // Answers an object whose "removed" member is the array of what was removed.
  virtual BackendResult<json::Value> apply_remove(const PackageProject& project,
                                                  const std::vector<std::string>& package_ids,
                                                  const std::string& confirmed_digest) = 0;
  virtual BackendResult<void> register_local_package(const std::filesystem::path& package_root) = 0;
  virtual BackendResult<std::vector<InstalledPackageV1>> list_installed(
      const PackageProject& project) = 0;
  virtual BackendResult<InstalledListingV02> list_installed_v2(const PackageProject& project) = 0;
  virtual BackendResult<PackageCatalogV01> package_catalog(const PackageProject& project,
                                                           const std::string& package_id) = 0;
  virtual BackendResult<PackageCatalogV02> package_catalog_v2(const PackageProject& project,
                                                              const std::string& package_id) = 0;

  // --- repositories ------------------------------------------------------------
  virtual BackendResult<void> add_remote_repo(const std::string& url, const std::string& name) = 0;
  // `path` stays text: it is not turned into a file-system path by the caller.
  virtual BackendResult<void> add_local_repo(const std::string& path, const std::string& name) = 0;
  virtual BackendResult<void> remove_repo(const std::string& repo_id) = 0;
  virtual BackendResult<void> enable_repo(const std::string& repo_id) = 0;
  virtual BackendResult<void> disable_repo(const std::string& repo_id) = 0;
  // True when the repository's cache was updated.
  virtual BackendResult<bool> refresh_repo(const std::string& repo_id) = 0;
  virtual BackendResult<std::vector<RepoInfoV01>> list_repos() = 0;
  virtual BackendResult<std::vector<RepoInfoV02>> list_repos_v2() = 0;
  // No repository id: every repository; no package ids: no filter.
  virtual BackendResult<RepoCatalogV01> repo_catalog(const std::optional<std::string>& repo_id,
                                                     const std::vector<std::string>& package_ids) = 0;

  // --- templates and projects -----------------------------------------------------
  virtual BackendResult<std::vector<TemplateEntryV01>> list_templates() = 0;
  virtual BackendResult<CreatedProject> create_project(const std::string& parent,
                                                       const std::string& name,
                                                       const std::optional<std::string>& template_id) = 0;
  // Checks a project `create_project` just made: its ProjectVersion.txt and
  // package manifest must be regular files.
  virtual BackendResult<ProvisionedProjectReport> verify_provisioned_project(const std::filesystem::path& folder);
};

}  // namespace kiv::project_manager
