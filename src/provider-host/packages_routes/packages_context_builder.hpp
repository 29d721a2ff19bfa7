// Building the packages context: the task runtime that package commands run
// on, and the registered projects, listed afresh on every call by a project
// inspection snapshot over the environment managers' settings files (the
// same listing as "project.listProjects").
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/packages_routes/packages_context.hpp"

namespace kiv::project_manager {
struct ProjectService;
}  // namespace kiv::project_manager

namespace kiv::provider_host {

// A context on `runtime` (whose task events the caller forwards to the
// frame loop) that lists the projects of the VCC and ALCOM settings
// candidates; `clock` stamps the snapshots (the system clock when none).
PackagesContextPtr make_packages_context(orchestrator::TaskRuntimePtr runtime,
                                         std::vector<std::filesystem::path> vcc_settings_candidates,
                                         std::vector<std::filesystem::path> alcom_settings_candidates,
                                         std::shared_ptr<const orchestrator::Clock> clock = nullptr);

// The same over the project service: its task runtime, settings candidates
// and clock, so that both families list the same projects.
PackagesContextPtr make_packages_context(const project_manager::ProjectService& projects);

}  // namespace kiv::provider_host
