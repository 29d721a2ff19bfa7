// Package changes of a project that other providers read at the same time
// (a second installed copy, a front end started twice with other settings):
// every read of a project settles what a killed apply left there, and must
// never take a live apply's staging folder for a dead one. And a refused
// change says why in its task record.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/file_tree.hpp"
#include "e2e/serving_provider.hpp"
#include "platform/store_lock.hpp"
#include "support/temp_dir.hpp"

namespace package_apply_lock_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::file_count;

// Why these tests do not run against the provider under Wine.
constexpr const char* kWhyNotUnderWine = "the fixture names Unix paths and locks files through the Linux layer";

// A machine with one Unity project, which already holds com.example.b, and
// two local packages listed in the Creator Companion's settings.
struct PackageMachine {
  static constexpr const char* kPackage = "com.example.a";
  static constexpr const char* kInstalled = "com.example.b";
  static constexpr std::size_t kFiles = 24;

  ts::TempDir dir;
  fs::path local = dir.path() / "local";
  fs::path home = dir.path() / "home";
  fs::path project = home / "Projects" / "Avatar";
  fs::path packages = project / "Packages";

  PackageMachine() {
    ts::write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    ts::write_text(packages / "manifest.json", "{\"dependencies\":{}}\n");
    ts::write_text(packages / "vpm-manifest.json",
                   std::string(R"({"dependencies":{")") + kInstalled + R"(":{"version":"1.0.0"}},"locked":{")" +
                       kInstalled + R"(":{"version":"1.0.0","dependencies":{}}}})" + "\n");
    Value folders = Value::array();
    for (const char* id : {kPackage, kInstalled}) {
      const fs::path folder = home / "Packages" / id;
      ts::write_text(folder / "package.json", std::string(R"({"name":")") + id + R"(","version":"1.0.0"})");
      for (std::size_t i = 1; i < kFiles; ++i) {
        ts::write_text(folder / "Runtime" / ("Thing" + std::to_string(i) + ".cs"), "// " + std::to_string(i) + "\n");
      }
      folders.push_back(folder.string());
    }
    fs::copy(home / "Packages" / kInstalled, packages / kInstalled, fs::copy_options::recursive);
    const Value settings{{"userProjects", {project.string()}}, {"userRepos", Value::array()},
                         {"userPackageFolders", folders}};
    ts::write_text(local / "VRChatCreatorCompanion" / "settings.json", settings.dump());
  }
  // Each provider with a data root of its own: the projects are shared.
  std::vector<std::string> environment(const std::string& data_root) const {
    const std::string root = dir.path().string();
    return {"HOME=" + home.string(), "LOCALAPPDATA=" + local.string(), "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + root + "/" + data_root,
            "KIV_UNITY_EDITORS_ROOT=" + root + "/Editors"};
  }
  std::string project_param() const { return R"("projectPath":")" + project.string() + "\""; }
  std::string install_params() const {
    return project_param() + R"(,"packages":[{"packageId":")" + kPackage + R"(","version":null}])";
  }
  std::string remove_params(const char* id) const {
    return project_param() + R"(,"packageIds":[")" + id + "\"]";
  }
  // Whether the manifest locks `id`.
  bool locked(const char* id) const {
    auto manifest = kiv::json::parse(ts::read_text(packages / "vpm-manifest.json"));
    return manifest && (*manifest)["locked"].contains(id);
  }
};

// The operation record of an ended task (an empty object when it has none).
Value record_of(Value ended) {
  Value record = ended["value"]["result"]["result"];
  return record.is_object() ? record : Value::object();
}

// Previews the change, applies it with the preview's digest and answers the
// ended task's operation record (an empty object, with a failure, when
// either step is refused at once).
Value changed(EnvironmentProvider& provider, const std::string& id, const std::string& kind,
              const std::string& params) {
  const Value preview = provider.call(id + "p", "packages.preview" + kind, ",\"params\":{" + params + "}");
  if (preview["ok"] != true) {
    ADD_FAILURE() << preview.dump();
    return Value::object();
  }
  const std::string digest = preview["value"]["result"]["digest"].get<std::string>();
  const Value receipt = provider.call(id + "a", "packages.apply" + kind,
                                      R"(,"kind":"command","params":{)" + params + R"(,"confirmedDigest":")" +
                                          digest + "\"}");
  if (receipt["ok"] != true) {
    ADD_FAILURE() << receipt.dump();
    return Value::object();
  }
  Value ended = provider.ended_task(receipt["value"]["taskId"].get<std::string>());
  EXPECT_EQ(ended["value"]["state"], "succeeded") << ended.dump();
  return record_of(std::move(ended));
}

// Provider A installs and removes a package over and over while provider B,
// on another task database and data root, reads the same project without a
// pause (each read settles interrupted applies first). No change is refused,
// each installed package is whole, the manifest names exactly what is there
// and no staging folder outlives its change.
TEST(PackageApplyLock, ChangesGoThroughWhileAnotherProviderReadsTheProject) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  constexpr int kChanges = 200;
  PackageMachine machine;
  EnvironmentProvider first(machine.dir.path() / "first.db", machine.environment("first"));
  EnvironmentProvider second(machine.dir.path() / "second.db", machine.environment("second"));

  std::atomic<bool> stop{false};
  std::vector<std::string> refused_reads;
  int reads = 0;
  std::thread reader([&] {
    const std::string reads_of[][2] = {
        {"packages.listInstalled", ",\"params\":{" + machine.project_param() + "}"},
        {"packages.previewInstall", ",\"params\":{" + machine.install_params() + "}"},
        {"project.inspectProject", ",\"params\":{" + machine.project_param() + "}"},
    };
    while (!stop) {
      for (const auto& [method, params] : reads_of) {
        const Value answer = second.call("r" + std::to_string(reads++), method, params);
        if (answer["ok"] != true) refused_reads.push_back(answer.dump());
      }
    }
  });

  std::vector<std::string> faults;
  for (int i = 0; i < kChanges && faults.size() < 5; ++i) {
    const bool install = i % 2 == 0;
    const Value record = install ? changed(first, "c" + std::to_string(i), "Install", machine.install_params())
                                 : changed(first, "c" + std::to_string(i), "Remove",
                                           machine.remove_params(PackageMachine::kPackage));
    const fs::path folder = machine.packages / PackageMachine::kPackage;
    const std::string at = "change " + std::to_string(i) + ": ";
    if (record.value("kind", std::string()) != "receipt") faults.push_back(at + record.dump());
    if (install && file_count(folder) != PackageMachine::kFiles) faults.push_back(at + "the package is not whole");
    if (!install && fs::exists(folder)) faults.push_back(at + "the removed package is still there");
    if (machine.locked(PackageMachine::kPackage) != install) {
      faults.push_back(at + "the manifest is wrong: " + ts::read_text(machine.packages / "vpm-manifest.json"));
    }
    if (fs::exists(machine.packages / ".kiv-vpm-staging")) faults.push_back(at + "the staging folder outlived it");
  }
  stop = true;
  reader.join();
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_TRUE(refused_reads.empty()) << ::testing::PrintToString(refused_reads);
  EXPECT_GT(reads, kChanges) << "the reads ran alongside the changes";
  second.finish();
  first.finish();
}

// A refused package change names its cause in the task record: another
// process's apply of the project under way, a folder where the apply's lock
// file goes, a change cut short that could not be completed, and a package
// or listing folder outside the home folder.
TEST(PackageApplyLock, ARefusedChangeSaysWhyInItsRecord) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  PackageMachine machine;
  EnvironmentProvider provider(machine.dir.path() / "tasks.db", machine.environment("data"));
  const fs::path lock_file = machine.packages / ".kiv-apply.lock";
  const fs::path staging = machine.packages / ".kiv-vpm-staging";
  const fs::path outside = machine.dir.path() / "elsewhere";
  ts::write_text(outside / "Tool" / "package.json", R"({"name":"com.example.tool","version":"1.0.0"})");
  ts::write_text(outside / "repo.json", R"({"packages":{}})");

  enum class Obstacle { None, LockHeld, LockFolder, CutShort };
  struct Case {
    std::string label;
    Obstacle obstacle;
    std::string method;  // a change previewed first ("Install", "Remove") or a command
    std::string params;
    std::string reason;  // what the record's "reason" holds
  };
  const std::string home = machine.home.string();
  const auto folder_param = [](const char* key, const std::string& path) {
    return std::string("\"") + key + "\":" + Value(path).dump();
  };
  const std::vector<Case> cases = {
      {"another provider applies", Obstacle::LockHeld, "Install", machine.install_params(),
       "another apply of this project is under way"},
      {"another provider removes", Obstacle::LockHeld, "Remove", machine.remove_params(PackageMachine::kInstalled),
       "another apply of this project is under way"},
      {"a folder in the lock's place", Obstacle::LockFolder, "Install", machine.install_params(),
       "cannot lock " + lock_file.string() + ": "},
      {"a folder in the lock's place, removal", Obstacle::LockFolder, "Remove",
       machine.remove_params(PackageMachine::kInstalled), "cannot lock " + lock_file.string() + ": "},
      // refused already by the apply's own preview, which reads the project
      {"a change cut short", Obstacle::CutShort, "packages.applyInstall",
       machine.install_params() + R"(,"confirmedDigest":"0")", "the project holds a package change that was cut short"},
      {"a package outside the home folder", Obstacle::None, "packages.registerLocalPackage",
       folder_param("packageRoot", (outside / "Tool").string()), "the folder path is outside the allowed folders"},
      {"the root folder", Obstacle::None, "packages.registerLocalPackage", folder_param("packageRoot", "/"),
       "the folder path is outside the allowed folders"},
      {"a dot component", Obstacle::None, "packages.registerLocalPackage",
       folder_param("packageRoot", home + "/../elsewhere/Tool"), "the folder path holds a dot component"},
      {"a listing outside the home folder", Obstacle::None, "packages.addLocalRepo",
       folder_param("path", (outside / "repo.json").string()) + R"(,"name":"Local")",
       "the folder path is outside the allowed folders"},
      {"a device name", Obstacle::None, "packages.addLocalRepo",
       folder_param("path", home + "/NUL") + R"(,"name":"Local")", "the folder path is refused: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = std::to_string(n++);
    std::unique_ptr<kiv::platform::StoreLockHandle> held;
    if (c.obstacle == Obstacle::LockHeld) {
      auto locked = kiv::platform::FileStoreLocker().try_lock(lock_file);
      ASSERT_TRUE(locked);
      held = std::move(locked).value();
    } else if (c.obstacle == Obstacle::LockFolder) {
      fs::create_directories(lock_file);
    } else if (c.obstacle == Obstacle::CutShort) {
      ts::write_text(staging / "commit.json", "{\"installs\":");  // a journal no recovery can read
    }
    Value record;
    if (c.method == "Install" || c.method == "Remove") {
      record = changed(provider, "c" + id, c.method, c.params);
    } else {
      const Value receipt = provider.call("c" + id, c.method, R"(,"kind":"command","params":{)" + c.params + "}");
      ASSERT_EQ(receipt["ok"], true) << receipt.dump();
      record = record_of(provider.ended_task(receipt["value"]["taskId"].get<std::string>()));
    }
    EXPECT_EQ(record.value("kind", std::string()), "rejected") << record.dump();
    EXPECT_NE(record.value("reason", std::string()).find(c.reason), std::string::npos) << record.dump();
    held.reset();
    fs::remove_all(lock_file);
    fs::remove_all(staging);
  }
  // Nothing was changed meanwhile.
  EXPECT_FALSE(fs::exists(machine.packages / PackageMachine::kPackage));
  EXPECT_EQ(file_count(machine.packages / PackageMachine::kInstalled), PackageMachine::kFiles);
  EXPECT_TRUE(machine.locked(PackageMachine::kInstalled));
  provider.finish();
}

}  // namespace package_apply_lock_e2e_test
