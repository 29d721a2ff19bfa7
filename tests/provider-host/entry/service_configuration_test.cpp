// The data root's derived base folder and the path variables' checks.
#include "provider-host/entry/service_configuration.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace service_configuration_unit_test {

using kiv::provider_host::data_root_base_folder;
using kiv::provider_host::read_path_variable;

TEST(ServiceConfigurationPaths, BaseFolderIsTheDataRootsParentOrTheRootItself) {
  const std::map<std::string, std::string> cases = {
      {"/srv/kiv/data", "/srv/kiv"}, {"/srv/kiv/data/", "/srv/kiv"}, {"/data", "/"}, {"/", "/"}};
  for (const auto& [root, base] : cases) EXPECT_EQ(data_root_base_folder(root).string(), base) << root;
}

TEST(ServiceConfigurationPaths, PathVariables) {
  std::map<std::string, std::string> values = {{"ABS", "/x/y"}, {"REL", "x"}, {"EMPTY", ""}};
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto absolute = read_path_variable(env, "ABS");
  ASSERT_TRUE(absolute && *absolute);
  EXPECT_EQ((*absolute)->string(), "/x/y");
  auto unset = read_path_variable(env, "UNSET");
  ASSERT_TRUE(unset);
  EXPECT_FALSE(*unset);
  EXPECT_FALSE(read_path_variable(env, "REL"));
  EXPECT_FALSE(read_path_variable(env, "EMPTY"));
}

}  // namespace service_configuration_unit_test
