// The service configuration of the shipped program: with "KIV_DATA_ROOT" the
// built binary serves the optional method families over a fixture machine;
// without it they answer "unavailable"; a bad data root ends start-up before
// anything is created.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "provider-host/entry/service_configuration.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_tree.hpp"
#include "support/build_paths.hpp"

namespace service_configuration_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::Subprocess;

// A fixture machine: user folders inside a temp folder, a Creator Companion
// settings file listing one Unity project, and a VPM home with one cached
// repository.
struct Machine {
  kiv::test::TempTree tree;
  fs::path project;

  Machine() {
    project = tree.dir("Projects/Avatar");
    tree.file("Projects/Avatar/Packages/manifest.json", R"({"dependencies":{}})");
    tree.file("Projects/Avatar/Packages/vpm-manifest.json",
              R"({"dependencies":{"com.example.lib":{"version":"1.0.0"}},)"
              R"("locked":{"com.example.lib":{"version":"1.0.0","dependencies":{}}}})");
    tree.file("Projects/Avatar/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    // The Creator Companion's settings list the user's projects and
    // repositories; the repository's listing is in its cache file.
    const fs::path cache = tree.file("local/VRChatCreatorCompanion/Repos/example.json",
                                     R"({"repo":{"name":"Example","id":"com.example.repo",)"
                                     R"("url":"https://vpm.example.com/index.json","packages":{"com.example.lib":)"
                                     R"({"versions":{"1.0.0":{"name":"com.example.lib","version":"1.0.0"},)"
                                     R"("1.1.0":{"name":"com.example.lib","version":"1.1.0"}}}}}})");
    tree.file("local/VRChatCreatorCompanion/settings.json",
              R"({"userProjects":[")" + project.string() + R"("],"userRepos":[{"localPath":")" + cache.string() +
                  R"(","url":"https://vpm.example.com/index.json","name":"Example","id":"com.example.repo"}]})");
    tree.dir("home");
  }

  // The child's whole environment: the fixture's folders and `extra`.
  std::vector<std::string> environment(const std::vector<std::string>& extra) const {
    const std::string root = tree.path().string();
    std::vector<std::string> env{"HOME=" + root + "/home", "LOCALAPPDATA=" + root + "/local",
                                 "APPDATA=" + root + "/roaming", "ProgramFiles=" + root + "/programs",
                                 "KIV_UNITY_EDITORS_ROOT=" + kiv::test::provider_path(tree.path() / "Editors"),
                                 "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
};

TEST(ServiceConfiguration, WithoutADataRootTheFamiliesAreUnavailable) {
  Machine machine;
  kiv::test_support::TempDir dir;
  EnvironmentProvider provider(dir.path() / "tasks.db", machine.environment({}));
  const Value projects = provider.call("p", "project.listProjects", R"(,"params":{})");
  EXPECT_EQ(projects["error"]["code"], "kiv.project.unavailable") << projects.dump();
  const Value packages = provider.call("r", "packages.listRepos", R"(,"params":{})");
  EXPECT_EQ(packages["error"]["code"], "kiv.packages.unavailable") << packages.dump();
  provider.finish();
}

TEST(ServiceConfiguration, WithADataRootTheProjectAndPackageFamiliesServeTheMachine) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "the fixture machine's settings and package files name Unix paths, which the Windows "
                    "provider reads as relative";
  }
  Machine machine;
  kiv::test_support::TempDir dir;
  const fs::path data_root = dir.path() / "kiv" / "data";
  EnvironmentProvider provider(dir.path() / "tasks.db", machine.environment({"KIV_DATA_ROOT=" + data_root.string()}));
  const Value projects = provider.call("p", "project.listProjects", R"(,"params":{})");
  ASSERT_EQ(projects["ok"], true) << projects.dump();
  ASSERT_EQ(projects["value"]["result"]["projects"].size(), 1u) << projects.dump();
  EXPECT_EQ(projects["value"]["result"]["projects"][0]["path"], machine.project.string());
  const Value managers = provider.call("m", "project.environmentManagers", "");
  ASSERT_EQ(managers["ok"], true) << managers.dump();
  EXPECT_EQ(managers["value"]["result"]["editorRoots"][0], (machine.tree.path() / "Editors").string());
  const std::string project = "\"projectPath\":\"" + machine.project.string() + "\"";
  const Value installed = provider.call("i", "packages.listInstalled", R"(,"params":{)" + project + "}");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  const Value& listed = installed["value"]["result"]["packages"];
  ASSERT_EQ(listed.size(), 1u) << installed.dump();
  EXPECT_EQ(listed[0]["packageId"], "com.example.lib");
  EXPECT_EQ(listed[0]["latestVersion"], "1.1.0");
  const Value catalog = provider.call("c", "packages.packageCatalog",
                                      R"(,"params":{)" + project + R"(,"packageId":"com.example.lib"})");
  ASSERT_EQ(catalog["ok"], true) << catalog.dump();
  EXPECT_EQ(catalog["value"]["result"]["versions"].size(), 2u) << catalog.dump();
  provider.finish();
  // Start-up makes the data root only to hold its lock file in it; the
  // services create their folders when they first write.
  const std::vector<fs::path> inside(fs::directory_iterator(data_root), fs::directory_iterator{});
  EXPECT_EQ(inside, std::vector<fs::path>{data_root / ".kiv-provider.lock"});
}

// A data root that cannot be made (a file stands where one of its folders
// would go): start-up says in one line which families are off and that
// nothing in it is swept, and serves the rest.
TEST(ServiceConfiguration, ADataRootUnderAFileIsSaidInOneLine) {
  Machine machine;
  kiv::test_support::TempDir dir;
  std::ofstream(dir.path() / "file") << "not a folder";
  const fs::path data_root = dir.path() / "file" / "data";
  EnvironmentProvider provider(dir.path() / "tasks.db",
                               machine.environment({"KIV_DATA_ROOT=" + kiv::test::provider_path(data_root)}));
  EXPECT_EQ(provider.call("t", "task.list", R"(,"params":{})")["ok"], true);
  provider.finish();
  const std::string said = provider.stderr_text();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(said.starts_with("KIV provider: the data root \"" + kiv::test::provider_path(data_root) +
                               "\" cannot be created"))
      << said;
  EXPECT_NE(said.find("families are off"), std::string::npos) << said;
  EXPECT_TRUE(said.ends_with("; nothing in it is swept\n")) << said;
}

// A project registered with forward slashes and a trailing separator, as
// settings files often hold it ("Z:/.../Avatar/" in the Windows build), is
// named by its folder.
TEST(ServiceConfiguration, AProjectRegisteredWithATrailingSlashIsNamedByItsFolder) {
  Machine machine;
  std::string registered = kiv::test::provider_path(machine.project);
  std::replace(registered.begin(), registered.end(), '\\', '/');
  registered += "/";
  machine.tree.file("local/VRChatCreatorCompanion/settings.json",
                    kiv::json::write_compact(Value{{"userProjects", {registered}}}));
  kiv::test_support::TempDir dir;
  EnvironmentProvider provider(dir.path() / "tasks.db",
                               machine.environment({"KIV_DATA_ROOT=" + kiv::test::provider_path(dir.path() / "data")}));
  const Value projects = provider.call("p", "project.listProjects", R"(,"params":{})");
  ASSERT_EQ(projects["ok"], true) << projects.dump();
  ASSERT_EQ(projects["value"]["result"]["projects"].size(), 1u) << projects.dump();
  EXPECT_EQ(projects["value"]["result"]["projects"][0]["name"], "Avatar") << projects.dump();
  provider.finish();
}

// A Windows account whose name is not ASCII keeps the data root and the
// editors under a folder of that name: the services start there and the
// editors root reads back as it was given.
TEST(ServiceConfiguration, ADataRootAndEditorsRootUnderANonAsciiFolder) {
  Machine machine;
  kiv::test_support::TempDir dir;
  const fs::path user = dir.path() / "\xe5\xb1\xb1\xe7\x94\xb0 \xc3\xa9";  // "山田 é" in UTF-8
  fs::create_directories(user / "Editors");
  std::vector<std::string> extra{"KIV_DATA_ROOT=" + kiv::test::provider_path(user / "kiv" / "data"),
                                 "KIV_UNITY_EDITORS_ROOT=" + kiv::test::provider_path(user / "Editors")};
  // Wine reads the variables it hands to Windows programs in the locale's
  // character set: UTF-8 here, as the test's own texts are.
  extra.push_back("LC_ALL=C.UTF-8");
  std::vector<std::string> environment = machine.environment(extra);
  std::erase(environment, "KIV_UNITY_EDITORS_ROOT=" + kiv::test::provider_path(machine.tree.path() / "Editors"));
  EnvironmentProvider provider(dir.path() / "tasks.db", environment);
  const Value managers = provider.call("m", "project.environmentManagers", "");
  ASSERT_EQ(managers["ok"], true) << managers.dump();
  EXPECT_EQ(managers["value"]["result"]["editorRoots"][0], kiv::test::provider_path(user / "Editors"))
      << managers.dump();
  provider.finish();
}

TEST(ServiceConfiguration, ABadPathVariableEndsStartUpAndLeavesNothingBehind) {
  struct Case {
    std::string assignment;
    std::string message;
  };
  std::vector<Case> cases = {
      {"KIV_DATA_ROOT=", "KIV_DATA_ROOT is set but empty; it must name an absolute path"},
      {"KIV_DATA_ROOT=kiv/data", "KIV_DATA_ROOT must be an absolute path, not \"kiv/data\""},
      {"KIV_DATA_ROOT=/tmp/\xff", "KIV_DATA_ROOT is not valid UTF-8"},
      {"KIV_VCC_SETTINGS=settings.json", "KIV_VCC_SETTINGS must be an absolute path, not \"settings.json\""},
      {"KIV_MARKETPLACE_HOST=Booth.pm",
       "KIV_MARKETPLACE_HOST must be a lower-case host name (letters, digits, \".\" and \"-\")"},
      {"KIV_ACCOUNTS_HOST=accounts.booth.pm']",
       "KIV_ACCOUNTS_HOST must be a lower-case host name (letters, digits, \".\" and \"-\")"},
  };
  // The path settings that lower layers read, by the same rule: each empty,
  // relative and not UTF-8 ("KIV_UNITY_EDITOR" takes empty as unset).
  for (const std::string name : {"KIV_UNITY_EDITORS_ROOT", "KIV_NETWORK_FIXTURE", "KIV_LEGACY_TASK_DB",
                                 "KIV_UNITY_EDITOR"}) {
    if (name != "KIV_UNITY_EDITOR") {
      cases.push_back({name + "=", name + " is set but empty; it must name an absolute path"});
    }
    cases.push_back({name + "=rel/x", name + " must be an absolute path, not \"rel/x\""});
    cases.push_back({name + "=/tmp/\xff", name + " is not valid UTF-8"});
  }
  Machine machine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignment);
    // Wine hands the variable over as UTF-16, replacing what is not UTF-8.
    if (kiv::test::provider_under_wine() && c.message.ends_with("not valid UTF-8")) continue;
    kiv::test_support::TempDir dir;
    std::vector<std::string> extra{c.assignment};
    if (!c.assignment.starts_with("KIV_DATA_ROOT")) {
      extra.push_back("KIV_DATA_ROOT=" + kiv::test::provider_path(dir.path() / "root"));
    }
    Subprocess::Options options;
    // The case's value replaces the machine's own.
    const std::string name = c.assignment.substr(0, c.assignment.find('=') + 1);
    std::vector<std::string> environment = machine.environment({});
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
    environment.insert(environment.end(), extra.begin(), extra.end());
    options.environment = std::move(environment);
    Subprocess provider(kiv::test::provider_command({"--database", kiv::test::provider_path(dir.path() / "db" / "tasks.db")}),
                        options);
    provider.close_stdin();
    auto status = provider.wait(kiv::test::provider_limit(10s));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code, 1);
    EXPECT_EQ(provider.stderr_text(), "KIV host provider failed: " + c.message + "\n");
    EXPECT_TRUE(fs::is_empty(dir.path())) << "start-up left files behind";
  }
}

// The README's list of what a start without a data root offers is the built
// program's capability table, entry for entry.
TEST(ServiceConfiguration, TheReadmeListsWhatAStartWithoutADataRootServes) {
  std::ifstream in(fs::path(KIV_SOURCE_DIR) / "README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = readme.find("\nWithout a data root:");
  ASSERT_NE(start, std::string::npos);
  const std::string paragraph = readme.substr(start, readme.find("\n\n", start + 1) - start);
  std::set<std::string> listed;
  for (std::size_t open = paragraph.find('"'); open != std::string::npos;) {
    const std::size_t close = paragraph.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string quoted = paragraph.substr(open + 1, close - open - 1);
    if (quoted.find('.') != std::string::npos) listed.insert(quoted);
    open = paragraph.find('"', close + 1);
  }
  EXPECT_TRUE(listed.contains("task.list")) << paragraph;

  Machine machine;
  kiv::test_support::TempDir dir;
  EnvironmentProvider provider(dir.path() / "tasks.db", machine.environment({}));
  const Value snapshot = provider.call("a", "application.getSnapshot", R"(,"params":{})");
  std::set<std::string> served;
  for (const Value& entry : snapshot["value"]["capabilities"]["operations"]) {
    if (entry["availability"] == "available") served.insert(entry["operationId"].get<std::string>());
  }
  EXPECT_EQ(listed, served) << snapshot.dump();
  provider.finish();
}

// Every variable of the configuration is in the README's table.
TEST(ServiceConfiguration, TheReadmeNamesEveryVariable) {
  std::ifstream in(fs::path(KIV_SOURCE_DIR) / "README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& variable : kiv::provider_host::service_variables()) {
    EXPECT_NE(readme.find("| `" + std::string(variable.name) + "` |"), std::string::npos) << variable.name;
  }
}

}  // namespace service_configuration_test
