// The records behind the tool sessions, built once at start-up: one
// observer per Steam tool (what it needs to find, start and stop the tool
// in a Steam library) and one probe per installer tool (where its
// installation is looked for). Immutable and shared once built.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "orchestrator/environment/creator_tools.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/time/clock.hpp"
#include "platform/registry_source.hpp"
#include "project-manager/installers/tool_catalogue.hpp"

namespace kiv::project_manager {

struct ExternalToolObserver {
  orchestrator::EnvironmentDefaults environment;
  std::shared_ptr<orchestrator::ProcessRunner> process_runner;
  std::shared_ptr<orchestrator::Clock> clock;
  std::shared_ptr<const orchestrator::VccSettingsReader> manager_settings_reader;
  // Used when no Steam installation is found.
  std::vector<std::filesystem::path> default_libraries;
  const SteamToolEntry* entry = nullptr;
};

struct ToolInstallProbe {
  // Computed once, from the environment at start-up.
  std::vector<std::filesystem::path> candidate_folders;
  std::shared_ptr<const platform::RegistrySource> registry;
  const InstallerToolEntry* entry = nullptr;
};

std::shared_ptr<const ExternalToolObserver> new_external_tool_observer(orchestrator::EnvironmentDefaults environment,
                                                                       const SteamToolEntry& entry);

std::shared_ptr<const ToolInstallProbe> new_tool_install_probe(
    std::shared_ptr<const platform::RegistrySource> registry, const InstallerToolEntry& entry,
    const orchestrator::EnvironmentReader& env = orchestrator::process_environment());

}  // namespace kiv::project_manager
