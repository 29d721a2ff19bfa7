#include "provider-host/unity_license/license_service.hpp"

#include "platform/registry_fixture.hpp"

namespace kiv::provider_host {

std::filesystem::path unity_license_state_folder(const std::filesystem::path& task_database) {
  return task_database.parent_path() / kUnityLicenseStateFolderName;
}

Result<std::shared_ptr<const UnityLicenseService>, std::string> make_host_unity_license_service(
    const std::filesystem::path& task_database, std::shared_ptr<const EditorVerifier> editor_verifier,
    std::shared_ptr<UnityWorkLanes> unity_lanes, KnownEditorsSource known_editors) {
  auto registry = platform::registry_source_from_environment();
  if (!registry) return Err("registry source: " + registry.error());
  UnityLicenseRoots roots_value = resolve_unity_license_roots(std::move(registry).value(), std::move(editor_verifier),
                                                              make_system_unity_hub_startup());
  roots_value.known_editors = std::move(known_editors);
  auto roots = std::make_shared<const UnityLicenseRoots>(std::move(roots_value));
  return std::make_shared<const UnityLicenseService>(
      UnityLicenseService{unity_license_state_folder(task_database), std::move(roots),
                          std::make_shared<orchestrator::SystemProcessRunner>(), orchestrator::make_system_clock(),
                          std::move(unity_lanes)});
}

}  // namespace kiv::provider_host
