#include <cstdlib>

#include "platform/registry_fixture.hpp"
#include "platform/registry_source.hpp"

namespace kiv::platform {

std::shared_ptr<const RegistrySource> system_registry_source() {
  return std::make_shared<const EmptyRegistrySource>();
}

Result<std::shared_ptr<const RegistrySource>, std::string> registry_source_from_environment() {
  const char* file = std::getenv(std::string(kRegistryFixtureVariable).c_str());
  if (file == nullptr || *file == '\0') return system_registry_source();
  auto loaded = load_registry_fixture(file);
  if (!loaded) return Err(std::move(loaded).error());
  return std::shared_ptr<const RegistrySource>(std::move(loaded).value());
}

}  // namespace kiv::platform
