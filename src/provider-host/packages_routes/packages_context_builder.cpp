#include "provider-host/packages_routes/packages_context_builder.hpp"

#include <string>
#include <utility>

#include "project-manager/projects/project_inspection.hpp"
#include "project-manager/projects/project_service.hpp"

namespace kiv::provider_host {

PackagesContextPtr make_packages_context(orchestrator::TaskRuntimePtr runtime,
                                         std::vector<std::filesystem::path> vcc_settings_candidates,
                                         std::vector<std::filesystem::path> alcom_settings_candidates,
                                         std::shared_ptr<const orchestrator::Clock> clock) {
  if (!clock) clock = orchestrator::make_system_clock();
  auto context = std::make_shared<PackagesContext>();
  context->task_runtime = std::move(runtime);
  context->registered_project_paths = [vcc = std::move(vcc_settings_candidates),
                                       alcom = std::move(alcom_settings_candidates),
                                       clock = std::move(clock)] {
    const auto snapshot = project_manager::inspect_unity_project(vcc, alcom, *clock);
    std::vector<std::string> paths;
    paths.reserve(snapshot.projects.size());
    for (const auto& project : snapshot.projects) paths.push_back(project.path);
    return paths;
  };
  return context;
}

PackagesContextPtr make_packages_context(const project_manager::ProjectService& projects) {
  return make_packages_context(projects.runtime, projects.vcc_settings_candidates,
                               projects.alcom_settings_candidates, projects.clock);
}

}  // namespace kiv::provider_host
