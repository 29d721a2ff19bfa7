// The records start-up builds for the tool sessions: what each holds, and
// that an installer tool's folders are fixed when its probe is built.
#include "project-manager/installers/tool_observers.hpp"

#include <gtest/gtest.h>

namespace tool_observers_test {

namespace pm = kiv::project_manager;

TEST(ToolObservers, RecordsHoldTheirRowAndStartUpState) {
  kiv::orchestrator::EnvironmentDefaults defaults;
  defaults.steam_common_folders = {"/lib/steamapps/common"};
  defaults.steam_install_folders = {"/steam"};
  // A reference into the table, not a copy: the observer is compared by the row's address below,
  // so a copy here would fail.
  const auto& vrcft = *pm::lookup_external_tool_entry("vrcft");
  const auto observer = pm::new_external_tool_observer(defaults, vrcft);
  EXPECT_EQ(observer->entry, &vrcft);
  EXPECT_EQ(observer->default_libraries, defaults.steam_common_folders);
  EXPECT_EQ(observer->environment.steam_install_folders, defaults.steam_install_folders);
  EXPECT_NE(observer->process_runner, nullptr);
  EXPECT_NE(observer->clock, nullptr);
  EXPECT_NE(observer->manager_settings_reader, nullptr);

  std::string local = "/start";
  // Reads `local` by reference, so a probe that asked the environment again later would see the
  // new value.
  const kiv::orchestrator::EnvironmentReader env = [&local](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return local;
    return std::nullopt;
  };
  const auto registry = std::make_shared<kiv::platform::EmptyRegistrySource>();
  const auto& vrcs = *pm::lookup_installer_tool_entry("vrcs");
  const auto probe = pm::new_tool_install_probe(registry, vrcs, env);
  local = "/later";
  // Both folders still start with "/start" although the variable has changed since: the candidates
  // were worked out while the probe was being built.
  EXPECT_EQ(probe->candidate_folders, (std::vector<std::filesystem::path>{"/start/VRCS", "/start/Programs/VRCS"}));
  // The probe must share the given registry source, not hold another one of the same kind.
  EXPECT_EQ(probe->registry, registry);
  EXPECT_EQ(probe->entry, &vrcs);
}

}  // namespace tool_observers_test
