/*
 * Fills the two shared records from a catalogue row and the environment, and hands them out as
 * pointers to const so that sessions can share them without changing them.
 */
#include "project-manager/installers/tool_observers.hpp"

#include "project-manager/installers/tool_detection.hpp"
#include "project-manager/projects/environment_managers.hpp"

namespace kiv::project_manager {

std::shared_ptr<const ExternalToolObserver> new_external_tool_observer(orchestrator::EnvironmentDefaults environment,
                                                                       const SteamToolEntry& entry) {
  auto observer = std::make_shared<ExternalToolObserver>();
  // Copied before the next line moves the environment away; in the other order the folders would
  // be read from a moved-from object.
  observer->default_libraries = environment.steam_common_folders;
  observer->environment = std::move(environment);
  observer->process_runner = std::make_shared<orchestrator::SystemProcessRunner>();
  observer->clock = orchestrator::make_system_clock();
  observer->manager_settings_reader = std::make_shared<ProjectVccSettingsReader>();
  // Only the address is kept, so the catalogue row must outlive every holder of the observer.
  observer->entry = &entry;
  return observer;
}

std::shared_ptr<const ToolInstallProbe> new_tool_install_probe(std::shared_ptr<const platform::RegistrySource> registry,
                                                               const InstallerToolEntry& entry,
                                                               const orchestrator::EnvironmentReader& env) {
  auto probe = std::make_shared<ToolInstallProbe>();
  // The environment reader is used during this call alone and is not stored in the probe.
  probe->candidate_folders = list_tool_install_dir_candidates(entry.tool_id, env);
  probe->registry = std::move(registry);
  probe->entry = &entry;
  return probe;
}

}  // namespace kiv::project_manager
