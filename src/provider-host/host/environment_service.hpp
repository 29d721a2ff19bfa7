// The environment service: what the "environment." and "tools." method
// families work on. Built once at start-up from the environment defaults;
// it holds its own task runtime (the deployment runtime), whose events the
// start-up forwards to the frame loop.
//
// The tools the service knows are the two tool tables of the project
// manager: one observer per Steam tool and one install probe per installer
// tool, built at start-up. An installer row whose download is not pinned
// (address, SHA-256 digest and size) is never fetched or run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/result.hpp"
#include "orchestrator/deployment/deployment_backend.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/environment/environment_snapshot.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/clock.hpp"
#include "project-manager/installers/tool_observers.hpp"
#include "project-manager/tool_sessions/tool_launchers.hpp"
#include "provider-host/tool_routes/tool_routes.hpp"

namespace kiv::project_manager {
class DeploymentAdapter;
struct DeploymentService;
}

namespace kiv::provider_host {

struct EnvironmentService {
  // A copy of the defaults, and the defaults as configured.
  orchestrator::EnvironmentDefaults defaults;
  orchestrator::EnvironmentDefaults configured_defaults;
  // One record per table row, by tool id.
  std::unordered_map<std::string, std::shared_ptr<const project_manager::ExternalToolObserver>> steam_tools;
  std::unordered_map<std::string, std::shared_ptr<const project_manager::ToolInstallProbe>> installer_tools;
  // The environment's own task runtime, which runs the deployments.
  orchestrator::TaskRuntimePtr deployment_runtime;
  std::shared_ptr<orchestrator::ProcessRunner> process_runner;
  std::shared_ptr<orchestrator::Clock> clock;
  // What "environment.getSnapshot" observes the machine with: the same
  // defaults, process runner and clock.
  orchestrator::EnvironmentObserver observer;
  // What the deployment planner and executor reach the machine through.
  std::shared_ptr<project_manager::DeploymentAdapter> deployment_adapter;
  // The same adapter as the deployment backend, and the service that plans
  // and accepts deployments over it on the deployment runtime.
  std::shared_ptr<orchestrator::DeploymentBackend> deployment_backend;
  std::shared_ptr<project_manager::DeploymentService> deployment_service;
};

// Builds the service over `store` with its own task runtime (a new clock and
// task-id source). Fails with the store's error text when the runtime cannot
// be opened.
Result<std::shared_ptr<EnvironmentService>, std::string> build_environment_service(
    orchestrator::TaskStorePtr store, const orchestrator::EnvironmentDefaults& defaults);

// The sessions of the "tools." methods: one per row of the two tool tables,
// built in row order, each over its row's launcher (on the observer or probe
// of `environment`) and stamping its snapshots with `clock`.
std::shared_ptr<const ToolSessionTables> build_tool_session_tables(const EnvironmentService& environment,
                                                                   std::shared_ptr<const orchestrator::Clock> clock,
                                                                   const project_manager::ToolProcessAccess& access = {});

}  // namespace kiv::provider_host
