// The "project." methods: four queries answered at once from the file system
// ("project.listProjects", "project.inspectProject", "project.lockStatus",
// "project.environmentManagers") and two commands that become tasks
// ("project.setNote", "project.import-copy"), answered with a task receipt.
// "params" is validated strictly before anything runs.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/task_store_error.hpp"
#include "project-manager/projects/project_service.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

// The error envelope of "kiv.project.invalid_params".
// The family's methods over the project service.
using ProjectMethodRow = MethodRow<const std::shared_ptr<const project_manager::ProjectService>, json::Value>;
std::span<const ProjectMethodRow> project_method_table();

json::Value project_invalid_params_response(std::string_view request_id, std::string_view correlation_id);

// The response envelope of one "project." request. Without a service every
// method, known or not, is "kiv.project.unavailable".
json::Value handle_project_methods(const std::shared_ptr<const project_manager::ProjectService>& service,
                                   std::string_view method, const json::Value& payload,
                                   std::string_view request_id, std::string_view correlation_id);

// Where the project service looks; start-up fills it from the environment.
struct ProjectServiceSettings {
  std::vector<std::filesystem::path> vcc_settings_candidates;
  std::vector<std::filesystem::path> alcom_settings_candidates;
  std::vector<std::filesystem::path> editor_roots;
};

// A project service over its own task runtime on `store`, whose task events
// are handed to `events` (the frame loop writes them) by a forwarding thread
// that ends when the runtime goes.
orchestrator::StoreResult<std::shared_ptr<project_manager::ProjectService>> make_project_service(
    ProjectServiceSettings settings, orchestrator::TaskStorePtr store, std::shared_ptr<RuntimeEvents> events,
    std::shared_ptr<orchestrator::Clock> clock);

}  // namespace kiv::provider_host
