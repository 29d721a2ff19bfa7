// The data root's derived base folder and the path variables' checks.
#include "provider-host/entry/service_configuration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace service_configuration_unit_test {

using kiv::provider_host::data_root_base_folder;
using kiv::provider_host::read_path_variable;

TEST(ServiceConfigurationPaths, BaseFolderIsTheDataRootsParentOrTheRootItself) {
  const std::map<std::string, std::string> cases = {
      {"/srv/kiv/data", "/srv/kiv"}, {"/srv/kiv/data/", "/srv/kiv"}, {"/data", "/"}, {"/", "/"}};
  for (const auto& [root, base] : cases) EXPECT_EQ(data_root_base_folder(root).string(), base) << root;
}

TEST(ServiceConfigurationPaths, TheDataRootHasOneSpelling) {
  const std::map<std::string, std::string> cases = {{"/srv/kiv/data", "/srv/kiv/data"},
                                                    {"/srv/kiv/data/", "/srv/kiv/data"},
                                                    {"/srv//kiv/./data/.", "/srv/kiv/data"},
                                                    {"/srv/kiv/../data", "/srv/kiv/../data"},
                                                    {"/", "/"}};
  for (const auto& [given, kept] : cases) {
    EXPECT_EQ(kiv::provider_host::normalize_data_root(given).generic_string(), kept) << given;
  }
  std::map<std::string, std::string> values = {
      {"KIV_DATA_ROOT", kiv::test_support::absolute_test_path("C:\\srv\\kiv\\data\\")}};
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto root = kiv::provider_host::read_data_root(env);
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->string(), kiv::test_support::absolute_test_path("C:\\srv\\kiv\\data"));
}

TEST(ServiceConfigurationPaths, DataRootFaults) {
  kiv::test_support::TempDir dir;
  kiv::test_support::write_text(dir.path() / "file", "x");
  const std::filesystem::path file = dir.path() / "file";
  const std::map<std::filesystem::path, std::optional<std::string>> cases = {
      {dir.path(), std::nullopt},
      {dir.path() / "new" / "data", std::nullopt},
      {file, "is not a folder"},
      {file / "data", "cannot be created: \"" + file.string() + "\" is not a folder"},
  };
  for (const auto& [root, fault] : cases) EXPECT_EQ(kiv::provider_host::data_root_fault(root), fault) << root;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
}

TEST(ServiceConfigurationPaths, PathVariables) {
  const std::string abs = kiv::test_support::absolute_test_path("C:\\x\\y");
  std::map<std::string, std::string> values = {{"ABS", abs}, {"REL", "x"}, {"EMPTY", ""}};
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto absolute = read_path_variable(env, "ABS");
  ASSERT_TRUE(absolute && *absolute);
  EXPECT_EQ((*absolute)->string(), abs);
  auto unset = read_path_variable(env, "UNSET");
  ASSERT_TRUE(unset);
  EXPECT_FALSE(*unset);
  EXPECT_FALSE(read_path_variable(env, "REL"));
  EXPECT_FALSE(read_path_variable(env, "EMPTY"));
}

}  // namespace service_configuration_unit_test
