// A scripted package backend for the "packages." routes and task bodies:
// every probe answers its configured flag, every operation records its call
// (with its arguments) and answers its configured value or, when one is set
// for its name, an error record. Configure it before the host runs; the
// call log may be read at any time.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"
#include "project-manager/packages_backend/packages_backend.hpp"

namespace kiv::test {

class FakePackagesBackend : public project_manager::PackagesBackend {
 public:
  using AppErrorV1 = orchestrator::AppErrorV1;
  template <class T>
  using R = project_manager::BackendResult<T>;

  // --- configuration ---
  project_manager::ProjectCapabilities project_caps{true, true, true, true};
  project_manager::RepositorySetCapabilities set_caps{true, true, true};
  project_manager::RepositoryLifecycleCapabilities lifecycle_caps{true, true, true};
  bool queries = true, registering = true, repo_catalog_offered = true, templates = true;
  bool repos_v2 = false, catalog_v2 = false, installed_v2 = false;

  std::map<std::string, AppErrorV1> failures;  // by operation name
  project_manager::ChangePreviewV1 preview;    // answered by both previews
  json::Value apply_answer;                    // answered by both applies
  bool cache_updated = true;
  project_manager::CreatedProject created{"proj-1", "/projects/New"};
  std::vector<project_manager::RepoInfoV01> repos;
  std::vector<project_manager::RepoInfoV02> repos2;
  std::vector<project_manager::InstalledPackageV1> installed;
  project_manager::InstalledListingV02 installed2;
  project_manager::PackageCatalogV01 catalog;
  project_manager::PackageCatalogV02 catalog2;
  project_manager::RepoCatalogV01 repo_catalog_answer;
  std::vector<project_manager::TemplateEntryV01> template_list;
  // Called with the operation's name as it answers (e.g. to raise a cancel).
  std::function<void(const std::string&)> on_operation;

  static AppErrorV1 error(std::string code, orchestrator::ErrorCategory category =
                                                orchestrator::ErrorCategory::ExternalFailure) {
    auto e = orchestrator::new_app_error(code, category, "errors.fake." + code, "corr-fake");
    return orchestrator::app_error_with_param(std::move(e), "secret", "never shown");
  }

  // Every call so far: "name" or "name(arguments)".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool called(const std::string& prefix) const {
    for (const auto& call : calls()) {
      if (call.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // --- probes ---
  project_manager::ProjectCapabilities project_capabilities() const override {
    log("project_capabilities");
    return project_caps;
  }
  bool supports_queries() const override { return log("supports_queries"), queries; }
  bool supports_register() const override { return log("supports_register"), registering; }
  project_manager::RepositorySetCapabilities repository_set_capabilities() const override {
    log("repository_set_capabilities");
    return set_caps;
  }
  bool supports_repo_catalog() const override {
    return log("supports_repo_catalog"), repo_catalog_offered;
  }
  project_manager::RepositoryLifecycleCapabilities repository_lifecycle_capabilities() const override {
    log("repository_lifecycle_capabilities");
    return lifecycle_caps;
  }
  bool supports_repo_listing_v2() const override { return repos_v2; }
  bool supports_catalog_v2() const override { return catalog_v2; }
  bool supports_installed_v2() const override { return installed_v2; }
  bool supports_templates() const override { return log("supports_templates"), templates; }

  // --- operations ---
  R<project_manager::ChangePreviewV1> preview_install(
      const project_manager::PackageProject& project,
      const std::vector<project_manager::PackageRequestV1>& packages) override {
    return answer("preview_install", project.project_path + " " + requests_text(packages), preview);
  }
  R<json::Value> apply_install(const project_manager::PackageProject& project,
                               const std::vector<project_manager::PackageRequestV1>& packages,
                               const std::string& digest) override {
    return answer("apply_install", project.project_path + " " + requests_text(packages) + " " + digest,
                  apply_answer);
  }
  R<project_manager::ChangePreviewV1> preview_remove(const project_manager::PackageProject& project,
                                                     const std::vector<std::string>& ids) override {
    return answer("preview_remove", project.project_path + " " + join(ids), preview);
  }
  R<json::Value> apply_remove(const project_manager::PackageProject& project,
                              const std::vector<std::string>& ids, const std::string& digest) override {
    return answer("apply_remove", project.project_path + " " + join(ids) + " " + digest, apply_answer);
  }
  R<void> register_local_package(const std::filesystem::path& root) override {
    return done("register_local_package", root.string());
  }
  R<std::vector<project_manager::InstalledPackageV1>> list_installed(
      const project_manager::PackageProject& project) override {
    return answer("list_installed", project.path.string(), installed);
  }
  R<project_manager::InstalledListingV02> list_installed_v2(
      const project_manager::PackageProject& project) override {
    return answer("list_installed_v2", project.path.string(), installed2);
  }
  R<project_manager::PackageCatalogV01> package_catalog(const project_manager::PackageProject& project,
                                                        const std::string& id) override {
    return answer("package_catalog", project.project_path + " " + id, catalog);
  }
  R<project_manager::PackageCatalogV02> package_catalog_v2(
      const project_manager::PackageProject& project, const std::string& id) override {
    return answer("package_catalog_v2", project.project_path + " " + id, catalog2);
  }
  R<void> add_remote_repo(const std::string& url, const std::string& name) override {
    return done("add_remote_repo", url + " " + name);
  }
  R<void> add_local_repo(const std::string& path, const std::string& name) override {
    return done("add_local_repo", path + " " + name);
  }
  R<void> remove_repo(const std::string& id) override { return done("remove_repo", id); }
  R<void> enable_repo(const std::string& id) override { return done("enable_repo", id); }
  R<void> disable_repo(const std::string& id) override { return done("disable_repo", id); }
  R<bool> refresh_repo(const std::string& id) override {
    return answer("refresh_repo", id, cache_updated);
  }
  R<std::vector<project_manager::RepoInfoV01>> list_repos() override {
    return answer("list_repos", "", repos);
  }
  R<std::vector<project_manager::RepoInfoV02>> list_repos_v2() override {
    return answer("list_repos_v2", "", repos2);
  }
  R<project_manager::RepoCatalogV01> repo_catalog(const std::optional<std::string>& repo_id,
                                                  const std::vector<std::string>& ids) override {
    return answer("repo_catalog", repo_id.value_or("<all>") + " [" + join(ids) + "]",
                  repo_catalog_answer);
  }
  R<std::vector<project_manager::TemplateEntryV01>> list_templates() override {
    return answer("list_templates", "", template_list);
  }
  R<project_manager::CreatedProject> create_project(const std::string& parent, const std::string& name,
                                                    const std::optional<std::string>& tmpl) override {
    return answer("create_project", parent + " " + name + " " + tmpl.value_or("<none>"), created);
  }

 private:
  static std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : ",") + t;
    return out;
  }
  static std::string requests_text(const std::vector<project_manager::PackageRequestV1>& packages) {
    std::string out;
    for (const auto& p : packages) {
      out += (out.empty() ? "" : ",") + p.package_id + "@" + p.version.value_or("*");
    }
    return out;
  }
  void log(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  template <class T>
  R<T> answer(const std::string& name, const std::string& args, const T& value) {
    log(args.empty() ? name : name + "(" + args + ")");
    if (on_operation) on_operation(name);
    if (auto it = failures.find(name); it != failures.end()) return Err(it->second);
    return value;
  }
  R<void> done(const std::string& name, const std::string& args) {
    log(name + "(" + args + ")");
    if (on_operation) on_operation(name);
    if (auto it = failures.find(name); it != failures.end()) return Err(it->second);
    return ok;
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace kiv::test
