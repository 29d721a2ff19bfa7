#include "common/environment.hpp"
#include "common/path_text.hpp"
#include "platform/registry_fixture.hpp"
#include "platform/registry_source.hpp"

namespace kiv::platform {

std::shared_ptr<const RegistrySource> system_registry_source() {
  return std::make_shared<const EmptyRegistrySource>();
}

Result<std::shared_ptr<const RegistrySource>, std::string> registry_source_from_environment() {
  const std::optional<std::string> file = common::environment_variable(kRegistryFixtureVariable);
  if (!file || file->empty()) return system_registry_source();
  auto loaded = load_registry_fixture(common::path_from_utf8(*file));
  if (!loaded) return Err(std::move(loaded).error());
  return std::shared_ptr<const RegistrySource>(std::move(loaded).value());
}

}  // namespace kiv::platform
