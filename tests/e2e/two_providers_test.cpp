// Two providers at once, as a user's machine can run them (a second
// installed copy, a development build, a front end started twice with other
// settings): each with its own task database, sharing the user's projects or
// the data root. The second one's start-up recovery must leave the first
// one's live work alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/file_tree.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace two_providers_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::file_count;

#define KIV_SKIP_UNDER_WINE()                                                                        \
  do {                                                                                               \
    if (kiv::test::provider_under_wine()) GTEST_SKIP() << "the fixture names Unix paths throughout"; \
  } while (false)

// Whether a file whose name begins with `prefix` lies below `folder`.
bool holds_named(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// Polls `condition` every 5 ms for up to ten seconds.
bool soon(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// A machine with one Unity project and one large local package listed in
// the Creator Companion's settings.
struct ProjectMachine {
  static constexpr const char* kPackage = "com.example.big";
  static constexpr std::size_t kFiles = 8000;

  ts::TempDir dir;
  fs::path local = dir.path() / "local";
  fs::path project = dir.path() / "home" / "Projects" / "Avatar";
  fs::path package = dir.path() / "home" / "Packages" / kPackage;

  ProjectMachine() {
    ts::write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    ts::write_text(project / "Packages" / "manifest.json", "{\"dependencies\":{}}\n");
    ts::write_text(project / "Packages" / "vpm-manifest.json", "{\"dependencies\":{},\"locked\":{}}\n");
    ts::write_text(package / "package.json", std::string(R"({"name":")") + kPackage + R"(","version":"1.0.0"})");
    for (std::size_t i = 0; i < kFiles; ++i) {
      ts::write_text(package / "Runtime" / ("d" + std::to_string(i / 500)) / ("F" + std::to_string(i) + ".cs"),
                     "// " + std::to_string(i) + "\n");
    }
    const Value settings{{"userProjects", {project.string()}}, {"userRepos", Value::array()},
                         {"userPackageFolders", {package.string()}}};
    ts::write_text(local / "VRChatCreatorCompanion" / "settings.json", settings.dump());
  }
  // Each provider with a data root of its own: only the projects are shared.
  std::vector<std::string> environment(const std::string& data_root) const {
    const std::string root = dir.path().string();
    return {"HOME=" + root + "/home", "LOCALAPPDATA=" + local.string(), "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + root + "/" + data_root,
            "KIV_UNITY_EDITORS_ROOT=" + root + "/Editors"};
  }
  std::string requests() const { return std::string(R"("packages":[{"packageId":")") + kPackage + R"(","version":null}])"; }
};

// The first provider applies the large package; a second one, on another
// task database, starts while the files are staged and reads the project
// list (which settles interrupted applies). The apply is left alone: the
// package folder holds every file and the manifest names the package.
TEST(TwoProviders, ASecondProviderLeavesALivePackageApplyAlone) {
  KIV_SKIP_UNDER_WINE();
  ProjectMachine machine;
  const std::string project = machine.project.string();
  EnvironmentProvider first(machine.dir.path() / "first.db", machine.environment("first"));
  const Value preview = first.call("p", "packages.previewInstall",
                                   R"(,"params":{"projectPath":")" + project + "\"," + machine.requests() + "}");
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  const std::string digest = preview["value"]["result"]["digest"].get<std::string>();
  const Value receipt =
      first.call("a", "packages.applyInstall",
                 R"(,"kind":"command","params":{"projectPath":")" + project + "\"," + machine.requests() +
                     R"(,"confirmedDigest":")" + digest + "\"}");
  ASSERT_EQ(receipt["ok"], true) << receipt.dump();
  const std::string task_id = receipt["value"]["taskId"].get<std::string>();

  const fs::path staging = machine.project / "Packages" / ".kiv-vpm-staging";
  ASSERT_TRUE(soon([&] { return fs::exists(staging / ProjectMachine::kPackage); }));
  EnvironmentProvider second(machine.dir.path() / "second.db", machine.environment("second"));
  const Value listed = second.call("l", "project.listProjects", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], true) << listed.dump();

  const Value ended = first.ended_task(task_id, 120s);
  EXPECT_EQ(ended["value"]["state"], "succeeded") << ended.dump();
  EXPECT_EQ(file_count(machine.project / "Packages" / ProjectMachine::kPackage), ProjectMachine::kFiles + 1);
  auto manifest = kiv::json::parse(ts::read_text(machine.project / "Packages" / "vpm-manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_TRUE((*manifest)["locked"].contains(ProjectMachine::kPackage)) << manifest->dump();
  EXPECT_FALSE(fs::exists(staging));
  second.finish();
  first.finish();
  // Its start-up sweep met the apply under way (the copy of the package
  // takes seconds, its start a fraction of one) and said so.
  const std::string said = second.stderr_text();
  EXPECT_NE(said.find(project + ": left the staging folder alone: a package change is under way there"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("removed the staging folder"), std::string::npos) << said;
}

// A data root with a library database and a large file to import.
struct LibraryMachine {
  ts::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path sources = dir.path() / "sources" / "Booth";

  LibraryMachine() {
    fs::create_directories(data_root);
    kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                               kiv::zov_store::library_db_fixture::Flavour::Typed);
    std::string bytes(48 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
    ts::write_text(sources / "Avatar.unitypackage", bytes);
  }
  // The data root named as `spelling` (the data root itself, or a link to it).
  std::vector<std::string> environment(const fs::path& spelling) const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming", "PATH=/usr/bin:/bin",
            "KIV_DATA_ROOT=" + spelling.string()};
  }
};

// Sharing the data root, as the first provider names it or through a link
// to it: the second provider starts while the first copies an import through
// its temporary file, says the data root is in use, does not touch it and
// serves the families without it; the import succeeds.
TEST(TwoProviders, ASecondProviderOnTheSameDataRootLeavesItAloneAndServesTheRest) {
  KIV_SKIP_UNDER_WINE();
  for (const bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "through a link" : "the same spelling");
    LibraryMachine machine;
    const fs::path link = machine.dir.path() / "link";
    fs::create_directory_symlink(machine.data_root, link);
    const fs::path spelling = through_link ? link : machine.data_root;
    EnvironmentProvider first(machine.dir.path() / "first.db", machine.environment(machine.data_root));
    const Value receipt = first.call("w", "warehouse.import",
                                     R"(,"kind":"command","params":{"sourceFolders":[")" + machine.sources.string() +
                                         "\"]}");
    ASSERT_EQ(receipt["ok"], true) << receipt.dump();
    const std::string task_id = receipt["value"]["taskId"].get<std::string>();

    // Started while the copy's temporary file is being written.
    ASSERT_TRUE(soon([&] { return holds_named(machine.data_root, ".kiv-import-"); }));
    EnvironmentProvider second(machine.dir.path() / "second.db", machine.environment(spelling));
    Value warehouse = second.call("i", "warehouse.listEntries", R"(,"kind":"query","params":{})");
    EXPECT_EQ(warehouse["error"]["category"], "unavailable") << warehouse.dump();
    const Value tasks = second.call("t", "task.list", R"(,"params":{})");
    EXPECT_EQ(tasks["ok"], true) << tasks.dump();
    const Value projects = second.call("p", "project.listProjects", R"(,"params":{})");
    EXPECT_EQ(projects["ok"], true) << projects.dump();

    const Value ended = first.ended_task(task_id, 120s);
    EXPECT_EQ(ended["value"]["state"], "succeeded") << ended.dump();
    second.finish();
    first.finish();
    const std::string said = second.stderr_text();
    EXPECT_NE(said.find("KIV provider: the data root \"" + spelling.string() + "\" is in use by another provider (process "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("holds its lock file \"" + (spelling / ".kiv-provider.lock").string() + "\")"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("removed the leftover"), std::string::npos) << said;
  }
}

}  // namespace two_providers_e2e_test
