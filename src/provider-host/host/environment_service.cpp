/*
 * Assembles the machine-facing side of the host in two steps. The first builds one shared service
 * object: an observer or probe per tool row, a task runtime over the given store, and the
 * deployment adapter and service on top. The second takes that object, wraps its observers and
 * probes in launchers and gives each tool a session service. Both go by the tool id of the same
 * tables, which is how the second step finds what the first one made.
 */
#include "provider-host/host/environment_service.hpp"

#include <utility>

#include "project-manager/deployment/deployment_adapter.hpp"
#include "project-manager/deployment/deployment_service.hpp"
#include "project-manager/projects/environment_managers.hpp"
#include "project-manager/tool_sessions/tool_session.hpp"
#include "orchestrator/time/task_id.hpp"

namespace kiv::provider_host {

Result<std::shared_ptr<EnvironmentService>, std::string> build_environment_service(
    orchestrator::TaskStorePtr store, const orchestrator::EnvironmentDefaults& defaults) {
  auto service = std::make_shared<EnvironmentService>();
  // Two separate copies of one value, so a later change to the first leaves the configured one as
  // it was.
  service->defaults = defaults;
  service->configured_defaults = defaults;
  for (const project_manager::SteamToolEntry& row : project_manager::steam_tool_table()) {
    service->steam_tools.insert_or_assign(std::string(row.id),
                                          project_manager::new_external_tool_observer(defaults, row));
  }
  for (const project_manager::InstallerToolEntry& row : project_manager::installer_tool_table()) {
    service->installer_tools.insert_or_assign(row.tool_id,
                                              project_manager::new_tool_install_probe(defaults.registry, row));
  }
  // The store handle is given away here and must not be used further down. The runtime has to be
  // open before the deployment service is built on it.
  auto runtime = orchestrator::open_task_runtime_with_store(
      std::move(store), orchestrator::make_system_clock(), orchestrator::make_task_id_source());
  // Leaving here drops the half-built service, so a caller gets a complete one or an error text.
  if (!runtime) return Err(runtime.error().to_string());
  service->deployment_runtime = std::move(runtime).value();
  service->process_runner = std::make_shared<orchestrator::SystemProcessRunner>();
  service->clock = orchestrator::make_system_clock();
  // The observer copies the service's runner and clock pointers, so these lines must follow the
  // ones that create them; placed earlier they would copy null.
  service->observer.defaults = defaults;
  service->observer.process_runner = service->process_runner;
  service->observer.clock = service->clock;
  service->observer.vcc_settings_reader = std::make_shared<project_manager::ProjectVccSettingsReader>();
  // The machine side of deployment, built once for the life of the process.
  service->deployment_adapter = project_manager::new_deployment_adapter(
      project_manager::system_deployment_adapter_context(service->defaults, service->process_runner));
  service->deployment_backend = service->deployment_adapter;
  service->deployment_service =
      project_manager::new_deployment_service(service->deployment_backend, service->deployment_runtime);
  return service;
}

std::shared_ptr<const ToolSessionTables> build_tool_session_tables(const EnvironmentService& environment,
                                                                   std::shared_ptr<const orchestrator::Clock> clock,
                                                                   const project_manager::ToolProcessAccess& access) {
  namespace pm = project_manager;
  auto tables = std::make_shared<ToolSessionTables>();
  for (const pm::SteamToolEntry& row : pm::steam_tool_table()) {
    const auto observer = environment.steam_tools.find(std::string(row.id));
    // A row without an observer is passed over instead of failing the build, so the result may
    // hold fewer sessions than the table has rows.
    if (observer == environment.steam_tools.end()) continue;
    auto launcher = std::make_shared<const pm::SteamToolLauncher>(observer->second, access);
    // For a repeated id emplace keeps the session already there.
    tables->external_tools.emplace(std::string(row.id),
                                   std::make_shared<pm::ExternalToolService>(launcher, clock, std::string(row.id)));
  }
  for (const pm::InstallerToolEntry& row : pm::installer_tool_table()) {
    const auto probe = environment.installer_tools.find(row.tool_id);
    if (probe == environment.installer_tools.end()) continue;
    auto launcher = std::make_shared<const pm::InstallerToolLauncher>(probe->second, access);
    tables->installer_tools.emplace(row.tool_id, std::make_shared<pm::InstallerToolService>(launcher, clock, row.tool_id));
  }
  // Handed out as a pointer to const, so holders cannot add or replace sessions through it.
  return tables;
}

}  // namespace kiv::provider_host
