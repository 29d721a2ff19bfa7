// The data root's derived base folder and the path variables' checks.
#include "provider-host/entry/service_configuration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/path_text.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace service_configuration_unit_test {

using kiv::provider_host::data_root_base_folder;
using kiv::provider_host::read_path_variable;

// A trailing separator must not count as a folder of its own: "/srv/kiv/data/" gives "/srv/kiv",
// where std::filesystem's parent_path alone would give "/srv/kiv/data". The root "/" has nothing
// above it and is its own base.
TEST(ServiceConfigurationPaths, BaseFolderIsTheDataRootsParentOrTheRootItself) {
  const std::map<std::string, std::string> cases = {
      {"/srv/kiv/data", "/srv/kiv"}, {"/srv/kiv/data/", "/srv/kiv"}, {"/data", "/"}, {"/", "/"}};
  for (const auto& [root, base] : cases) EXPECT_EQ(data_root_base_folder(root).string(), base) << root;
}

// Normalising drops doubled separators, "." parts and a trailing separator, but keeps "..".
// Folding "/srv/kiv/../data" by text to "/srv/data" could name another folder if "kiv" is a
// symbolic link.
TEST(ServiceConfigurationPaths, TheDataRootHasOneSpelling) {
  const std::map<std::string, std::string> cases = {{"/srv/kiv/data", "/srv/kiv/data"},
                                                    {"/srv/kiv/data/", "/srv/kiv/data"},
                                                    {"/srv//kiv/./data/.", "/srv/kiv/data"},
                                                    {"/srv/kiv/../data", "/srv/kiv/../data"},
                                                    {"/", "/"}};
  for (const auto& [given, kept] : cases) {
    EXPECT_EQ(kiv::provider_host::normalize_data_root(given).generic_string(), kept) << given;
  }
  // The value ends in a separator and the result below must not, which shows that a root read from
  // the environment is normalised too.
  std::map<std::string, std::string> values = {
      {"KIV_DATA_ROOT", kiv::test_support::absolute_test_path("C:\\srv\\kiv\\data\\")}};
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto root = kiv::provider_host::read_data_root(env);
  // Two layers are checked before the path is reached: the outer result tells whether the value
  // was accepted, the inner optional whether the variable was set.
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->string(), kiv::test_support::absolute_test_path("C:\\srv\\kiv\\data"));
}

// On Windows a share, extended-length or device prefix is kept as written,
// and a share's root has no folder above it, as a drive's root has none.
TEST(ServiceConfigurationPaths, AWindowsDataRootKeepsItsPrefix) {
  // Elsewhere a backslash is an ordinary character in a file name, so these texts would be read as
  // one long component.
  if (!kiv::common::native_paths_are_windows()) GTEST_SKIP() << "Windows paths (winpath's tests cover the rule)";
  const auto text = [](const std::filesystem::path& p) { return kiv::common::path_to_utf8(p); };
  const auto path = [](const std::string& t) { return kiv::common::path_from_utf8(t); };
  struct Case {
    const char* given;
    const char* kept;
    const char* base;
  };
  // The base keeps a closing separator when it is a root: "\\server\share\data" gives
  // "\\server\share\", while "\\server\share" given as the data root stays as written and is its
  // own base. The last case also turns forward slashes into backslashes.
  const Case cases[] = {
      {R"(\\server\share\kiv\data\)", R"(\\server\share\kiv\data)", R"(\\server\share\kiv)"},
      {R"(\\server\share\data)", R"(\\server\share\data)", R"(\\server\share\)"},
      {R"(\\server\share)", R"(\\server\share)", R"(\\server\share)"},
      {R"(\\?\C:\kiv\data\)", R"(\\?\C:\kiv\data)", R"(\\?\C:\kiv)"},
      {R"(\\?\C:\data)", R"(\\?\C:\data)", R"(\\?\C:\)"},
      {R"(\\?\UNC\server\share\data)", R"(\\?\UNC\server\share\data)", R"(\\?\UNC\server\share\)"},
      {R"(\\.\C:\kiv\.\data)", R"(\\.\C:\kiv\data)", R"(\\.\C:\kiv)"},
      {R"(C:/srv//kiv/./data/)", R"(C:\srv\kiv\data)", R"(C:\srv\kiv)"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path root = kiv::provider_host::normalize_data_root(path(c.given));
    EXPECT_EQ(text(root), c.kept) << c.given;
    // The base is taken from the normalised root, not from the given text, so a trailing separator
    // is already gone here.
    EXPECT_EQ(text(data_root_base_folder(root)), c.base) << c.given;
  }
  std::map<std::string, std::string> values = {{"KIV_DATA_ROOT", R"(\\server\share\kiv\data\)"}};
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto root = kiv::provider_host::read_data_root(env);
  ASSERT_TRUE(root && *root);
  EXPECT_EQ(text(**root), R"(\\server\share\kiv\data)");
}

// A missing folder is no fault as long as it could be created. When a file stands in the way, the
// message names that file, not the folder asked for: for "file/data" it quotes "file".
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
  // Checking "new/data" must leave the disk as it was, without even the first missing folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
}

TEST(ServiceConfigurationPaths, PathVariables) {
  const std::string abs = kiv::test_support::absolute_test_path("C:\\x\\y");
  std::map<std::string, std::string> values = {{"ABS", abs}, {"REL", "x"}, {"EMPTY", ""}};
  // The lookup keeps an unset name (no value) apart from a variable set to empty text, and the
  // expectations below depend on that difference.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto absolute = read_path_variable(env, "ABS");
  ASSERT_TRUE(absolute && *absolute);
  EXPECT_EQ((*absolute)->string(), abs);
  // An unset variable is a success that holds no path. A relative or an empty value is a failure,
  // so a caller can tell a wrong setting from a missing one.
  auto unset = read_path_variable(env, "UNSET");
  ASSERT_TRUE(unset);
  EXPECT_FALSE(*unset);
  EXPECT_FALSE(read_path_variable(env, "REL"));
  EXPECT_FALSE(read_path_variable(env, "EMPTY"));
}

}  // namespace service_configuration_unit_test
