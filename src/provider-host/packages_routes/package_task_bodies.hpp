// The task bodies of the package commands. Each owns the values its command
// captured and a shared reference to the package backend, calls the backend
// once on the task's worker thread (the apply bodies: a preview, then the
// apply) and returns the operation record wrapped in a
// PackageOperationResult as the task's result. A body never fails its task:
// a refused or failed backend call becomes a rejected operation record.
// The bodies report no progress and make no cancellation checks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orchestrator/runtime/task_body.hpp"
#include "project-manager/packages_backend/packages_backend.hpp"
#include "provider-host/packages_routes/package_params.hpp"

namespace kiv::provider_host {

using PackagesBackendPtr = std::shared_ptr<project_manager::PackagesBackend>;

orchestrator::TaskBody make_enable_repo_body(PackagesBackendPtr backend, std::string repo_id);
orchestrator::TaskBody make_disable_repo_body(PackagesBackendPtr backend, std::string repo_id);
orchestrator::TaskBody make_refresh_repo_body(PackagesBackendPtr backend, std::string repo_id);
orchestrator::TaskBody make_remove_repo_body(PackagesBackendPtr backend, std::string repo_id);
orchestrator::TaskBody make_add_local_repo_body(PackagesBackendPtr backend, std::string path,
                                                std::string name);
orchestrator::TaskBody make_add_remote_repo_body(PackagesBackendPtr backend, std::string url,
                                                 std::string name);
orchestrator::TaskBody make_create_project_body(PackagesBackendPtr backend, std::string parent,
                                                std::string name,
                                                std::optional<std::string> template_id);
orchestrator::TaskBody make_register_local_package_body(PackagesBackendPtr backend,
                                                        std::string package_root);
orchestrator::TaskBody make_apply_remove_body(PackagesBackendPtr backend,
                                              RemovePackagesParams params);
orchestrator::TaskBody make_apply_install_body(PackagesBackendPtr backend,
                                               InstallPackagesParams params);

}  // namespace kiv::provider_host
