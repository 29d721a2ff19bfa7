#include "provider-host/host/environment_service.hpp"

#include <utility>

#include "platform/registry_fixture.hpp"

namespace kiv::provider_host {

namespace {

// The Creator Companion's settings are not read by this host yet: the
// reader reports them as not found, so the "vcc" item reads not detected.
class UnreadCreatorCompanionSettings final : public orchestrator::VccSettingsReader {
 public:
  orchestrator::VccCapability read_vcc_settings(const std::vector<std::filesystem::path>&,
                                                std::vector<orchestrator::ManagerDiagnostic>&) const override {
    return {};
  }
};

}  // namespace

Result<std::shared_ptr<const EnvironmentService>, std::string> make_host_environment_service() {
  auto registry = platform::registry_source_from_environment();
  if (!registry) return Err("registry source: " + registry.error());
  auto service = std::make_shared<EnvironmentService>();
  orchestrator::EnvironmentObserver& observer = service->observer;
  observer.defaults = orchestrator::build_environment_defaults(std::move(registry).value());
  orchestrator::apply_unity_editors_root_override(observer.defaults);
  observer.process_runner = std::make_shared<orchestrator::SystemProcessRunner>();
  observer.clock = orchestrator::make_system_clock();
  observer.vcc_settings_reader = std::make_shared<UnreadCreatorCompanionSettings>();
  return std::shared_ptr<const EnvironmentService>(std::move(service));
}

}  // namespace kiv::provider_host
