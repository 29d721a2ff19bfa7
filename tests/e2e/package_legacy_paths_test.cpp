// The legacy files and folders that a package names ("legacyFolders",
// "legacyFiles") through the built binary: a confirmed apply deletes only
// what lies below the project's Assets folder, reached without a link. A
// package naming the project's own folders, another installed package or
// the VPM manifest leaves them whole, the preview lists (and its digest
// covers) only what is deleted, and the provider says on standard error
// which entry it left out and why. And the rewritten manifest keeps the
// user's permission bits. A legacy folder holding a mount point leaves what
// is mounted there whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/file_tree.hpp"
#include "e2e/provider_without_rights.hpp"
#include "e2e/mounting_launcher.hpp"
#include "e2e/serving_provider.hpp"
#include "project-manager/vpm_backend/change_set.hpp"
#include "support/file_system_traits.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace package_legacy_paths_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::file_count;

constexpr const char* kWhyNotUnderWine = "the fixture names Unix paths and makes Unix links";
constexpr const char* kInstalled = "com.example.b";
constexpr std::size_t kInstalledFiles = 6;

// One legacy entry of a package, and what a confirmed apply does with it.
struct Row {
  std::string label;
  std::string entry;
  bool file = false;                   // a "legacyFiles" entry, else a "legacyFolders" one
  std::vector<std::string> folders;    // the preview's "removeLegacyFolders"
  std::vector<std::string> files;      // the preview's "removeLegacyFiles"
  std::vector<std::string> gone;       // what the apply deletes (project-relative)
  bool old_is_link = false;            // "Assets/Old" is a link to a folder outside
  std::string reason;                  // why the provider left it out, or empty
};

const char* const kNotBelow = "it does not lie below the project's Assets folder";

std::vector<Row> rows() {
  const std::string installed = std::string("Packages/") + kInstalled;
  return {
      {"Assets", "Assets", false, {}, {}, {}, false, kNotBelow},
      {"assets", "assets", false, {}, {}, {}, false, kNotBelow},
      {"Assets/", "Assets/", false, {}, {}, {}, false, kNotBelow},
      {"ProjectSettings", "ProjectSettings", false, {}, {}, {}, false, kNotBelow},
      {"Library", "Library", false, {}, {}, {}, false, kNotBelow},
      {"an installed package", installed, false, {}, {}, {}, false, kNotBelow},
      {"a folder of an installed package", installed + "/Runtime", false, {}, {}, {}, false, kNotBelow},
      {"the VPM manifest", "Packages/vpm-manifest.json", true, {}, {}, {}, false, kNotBelow},
      {"Assets/Old", "Assets/Old", false, {"Assets/Old"}, {}, {"Assets/Old", "Assets/Old.meta"}, false, ""},
      {"Assets\\Old\\Sub", "Assets\\Old\\Sub", false, {"Assets/Old/Sub"}, {}, {"Assets/Old/Sub"}, false, ""},
      {"Assets/Old as a link", "Assets/Old", false, {}, {}, {}, true, "it is reached through a link"},
  };
}

// One Unity project per row, each holding the installed package
// com.example.b, and one local package per row whose only legacy entry is
// the row's; the Creator Companion lists them all.
struct LegacyMachine {
  ts::TempDir dir;
  fs::path local = dir.path() / "local";
  fs::path home = dir.path() / "home";
  fs::path outside = dir.path() / "Elsewhere";
  std::vector<Row> table = rows();

  fs::path project(std::size_t i) const { return home / "Projects" / ("Avatar" + std::to_string(i)); }
  static std::string package_id(std::size_t i) { return "com.example.legacy" + std::to_string(i); }

  // Answers false when a link cannot be made.
  bool make() {
    ts::write_text(outside / "Old" / "A.cs", "outside");
    Value projects = Value::array();
    Value folders = Value::array();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const Row& row = table[i];
      const fs::path p = project(i);
      ts::write_text(p / "Assets" / "Scene.unity", "scene");
      if (row.old_is_link) {
        fs::create_directories(p / "Assets");
        if (!ts::make_symlink(outside / "Old", p / "Assets" / "Old")) return false;
      } else {
        ts::write_text(p / "Assets" / "Old" / "A.cs", "a");
        ts::write_text(p / "Assets" / "Old" / "Sub" / "B.cs", "b");
      }
      ts::write_text(p / "Assets" / "Old.meta", "meta");
      ts::write_text(p / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
      ts::write_text(p / "Library" / "cache.bin", "cache");
      ts::write_text(p / "Packages" / "manifest.json", "{\"dependencies\":{}}\n");
      ts::write_text(p / "Packages" / "vpm-manifest.json",
                     std::string(R"({"dependencies":{")") + kInstalled + R"(":{"version":"1.0.0"}},"locked":{")" +
                         kInstalled + R"(":{"version":"1.0.0","dependencies":{}}}})" + "\n");
      const fs::path b = p / "Packages" / kInstalled;
      ts::write_text(b / "package.json", std::string(R"({"name":")") + kInstalled + R"(","version":"1.0.0"})");
      for (std::size_t f = 1; f < kInstalledFiles; ++f) {
        ts::write_text(b / "Runtime" / ("Thing" + std::to_string(f) + ".cs"), "// thing\n");
      }
      projects.push_back(p.string());

      const fs::path package = home / "Packages" / package_id(i);
      const Value manifest{{"name", package_id(i)},
                           {"version", "1.0.0"},
                           {row.file ? "legacyFiles" : "legacyFolders", Value{{row.entry, ""}}}};
      ts::write_text(package / "package.json", manifest.dump());
      folders.push_back(package.string());
    }
    const Value settings{{"userProjects", projects}, {"userRepos", Value::array()}, {"userPackageFolders", folders}};
    ts::write_text(local / "VRChatCreatorCompanion" / "settings.json", settings.dump());
    return true;
  }
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + home.string(), "LOCALAPPDATA=" + local.string(), "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + root + "/data", "KIV_UNITY_EDITORS_ROOT=" + root + "/Editors"};
  }
  std::string install_params(std::size_t i) const {
    return R"("projectPath":")" + project(i).string() + R"(","packages":[{"packageId":")" + package_id(i) +
           R"(","version":null}])";
  }
};

// The digest of a change set that installs `id` 1.0.0 and deletes these.
std::string expected_digest(const std::string& id, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders) {
  kiv::project_manager::ChangeLists lists;
  kiv::project_manager::ChangeItemV1 item;
  item.package_id = id;
  item.version = "1.0.0";
  lists.items = {item};
  lists.legacy_files = files;
  lists.legacy_folders = folders;
  return kiv::project_manager::change_set_digest(lists);
}

std::vector<std::string> texts(const Value& array) {
  std::vector<std::string> out;
  for (const Value& v : array) out.push_back(v.get<std::string>());
  return out;
}

bool listed(const std::vector<std::string>& gone, const std::string& relative) {
  for (const auto& g : gone) {
    if (relative == g || relative.starts_with(g + "/")) return true;
  }
  return false;
}

TEST(PackageLegacyPaths, OnlyWhatLiesBelowAssetsIsDeleted) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  LegacyMachine machine;
  if (!machine.make()) GTEST_SKIP() << ts::kNoSymlinks;
  EnvironmentProvider provider(machine.dir.path() / "tasks.db", machine.environment());

  for (std::size_t i = 0; i < machine.table.size(); ++i) {
    const Row& row = machine.table[i];
    SCOPED_TRACE(row.label);
    const std::string id = LegacyMachine::package_id(i);
    const fs::path p = machine.project(i);
    const std::string params = machine.install_params(i);

    // The preview lists only what will be deleted; its digest covers that.
    const Value preview = provider.call("p" + std::to_string(i), "packages.previewInstall", ",\"params\":{" + params + "}");
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    const Value& change = preview["value"]["result"];
    EXPECT_EQ(texts(change["removeLegacyFolders"]), row.folders) << change.dump();
    EXPECT_EQ(texts(change["removeLegacyFiles"]), row.files) << change.dump();
    EXPECT_EQ(change["destructive"], !row.folders.empty() || !row.files.empty()) << change.dump();
    const std::string digest = change["digest"].get<std::string>();
    EXPECT_EQ(digest, expected_digest(id, row.files, row.folders));

    // The confirmed apply.
    const Value receipt = provider.call("a" + std::to_string(i), "packages.applyInstall",
                                        R"(,"kind":"command","params":{)" + params + R"(,"confirmedDigest":")" +
                                            digest + "\"}");
    ASSERT_EQ(receipt["ok"], true) << receipt.dump();
    const Value ended = provider.ended_task(receipt["value"]["taskId"].get<std::string>());
    EXPECT_EQ(ended["value"]["result"]["result"]["kind"], "receipt") << ended.dump();

    // What is on disk: the deleted paths are gone, everything else is whole.
    for (const std::string& g : row.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p / g))) << g;
    for (const char* kept : {"Assets/Scene.unity", "Assets/Old.meta", "Assets/Old/A.cs", "Assets/Old/Sub/B.cs",
                             "ProjectSettings/ProjectVersion.txt", "Library/cache.bin", "Packages/manifest.json"}) {
      if (listed(row.gone, kept) || (row.old_is_link && std::string(kept) == "Assets/Old/Sub/B.cs")) continue;
      EXPECT_TRUE(fs::exists(p / kept)) << kept;
    }
    if (row.old_is_link) {
      EXPECT_TRUE(fs::is_symlink(p / "Assets" / "Old"));
      EXPECT_EQ(ts::read_text(machine.outside / "Old" / "A.cs"), "outside");
    }
    EXPECT_EQ(file_count(p / "Packages" / kInstalled), kInstalledFiles);
    EXPECT_EQ(file_count(p / "Packages" / id), 1u);
    const Value installed = provider.call("l" + std::to_string(i), "packages.listInstalled",
                                          R"(,"params":{"projectPath":")" + p.string() + "\"}");
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    std::vector<std::string> ids;
    for (const Value& package : installed["value"]["result"]["packages"]) {
      ids.push_back(package["packageId"].get<std::string>());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{kInstalled, id})) << installed.dump();
  }
  provider.finish();

  // Each entry left out is named on standard error, with its package and
  // why, once per apply (the two previews before it say nothing).
  const std::string notices = provider.stderr_text();
  for (std::size_t i = 0; i < machine.table.size(); ++i) {
    const Row& row = machine.table[i];
    if (row.reason.empty()) continue;
    const std::string line = std::string("KIV provider: left out the legacy ") + (row.file ? "file" : "folder") +
                             " " + Value(row.entry).dump() + " of " + LegacyMachine::package_id(i) + " 1.0.0 for the project " +
                             machine.project(i).string() + ": " + row.reason;
    EXPECT_NE(notices.find(line), std::string::npos) << row.label << "\n" << notices;
    EXPECT_EQ(notices.find(line, notices.find(line) + line.size()), std::string::npos) << row.label << "\n" << notices;
  }
}

// An apply rewrites the VPM manifest with the permission bits it had.
TEST(PackageLegacyPaths, TheRewrittenManifestKeepsItsMode) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  if (!ts::kPosixFileModes) GTEST_SKIP() << "Windows files carry no POSIX permission bits";
  LegacyMachine machine;
  machine.table.resize(1);
  ASSERT_TRUE(machine.make());
  const fs::path manifest = machine.project(0) / "Packages" / "vpm-manifest.json";
  fs::permissions(manifest, fs::perms(0644));
  EnvironmentProvider provider(machine.dir.path() / "tasks.db", machine.environment());
  const Value preview = provider.call("p", "packages.previewInstall", ",\"params\":{" + machine.install_params(0) + "}");
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  const Value receipt = provider.call("a", "packages.applyInstall",
                                      R"(,"kind":"command","params":{)" + machine.install_params(0) +
                                          R"(,"confirmedDigest":")" +
                                          preview["value"]["result"]["digest"].get<std::string>() + "\"}");
  ASSERT_EQ(receipt["ok"], true) << receipt.dump();
  const Value ended = provider.ended_task(receipt["value"]["taskId"].get<std::string>());
  EXPECT_EQ(ended["value"]["result"]["result"]["kind"], "receipt") << ended.dump();
  EXPECT_NE(ts::read_text(manifest).find(LegacyMachine::package_id(0)), std::string::npos);
  EXPECT_EQ(ts::file_mode(manifest), 0644u);
  provider.finish();
}

using kiv::test::provider_without_rights;

// A change cut short that cannot be completed: an apply whose legacy
// folder holds a read-only folder of another user (which the user may
// neither change nor delete) is stopped in the middle of its commit. That
// apply, every later read and change of the project and its package
// listing say the cause (the removal that fails) and the way out; none
// promises that a read completes it. Once the folder's owner has made it
// writable, the next read completes the change and the next change goes
// through.
TEST(PackageLegacyPaths, AStuckChangeSaysItsCauseAndTheWayOut) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  if (!ts::kPosixFileModes) GTEST_SKIP() << "Windows files carry no POSIX permission bits";
  LegacyMachine machine;
  const std::vector<Row> all = rows();
  const auto old = std::find_if(all.begin(), all.end(), [](const Row& row) { return row.label == "Assets/Old"; });
  ASSERT_NE(old, all.end());
  machine.table = {*old};
  ASSERT_TRUE(machine.make());
  const fs::path p = machine.project(0);
  const fs::path sub = p / "Assets" / "Old" / "Sub";
  const fs::path staging = p / "Packages" / ".kiv-vpm-staging";
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user can only be made with administrator rights";
  auto command = provider_without_rights(machine.dir.path() / "tasks.db");
  if (!command) GTEST_SKIP() << "setpriv cannot start the provider without administrator rights here";
  constexpr uid_t kOtherUser = 65534;  // nobody
  ASSERT_EQ(::chown(sub.c_str(), kOtherUser, kOtherUser), 0);
  fs::permissions(sub, fs::perms(0555));
  EnvironmentProvider provider(std::move(*command), machine.environment());
  const std::string id = LegacyMachine::package_id(0);
  const std::string params = machine.install_params(0);
  const std::string project = R"("projectPath":)" + Value(p.string()).dump();
  const std::string removal = project + R"(,"packageIds":[")" + id + "\"]";
  const std::string cause = "cannot be completed (removing " + (p / "Assets" / "Old").string();
  const auto says_cause_and_way_out = [&](const std::string& text) {
    EXPECT_NE(text.find(cause), std::string::npos) << text;
    EXPECT_NE(text.find("clear that cause"), std::string::npos) << text;
    EXPECT_NE(text.find("check what " + staging.string() + " holds"), std::string::npos) << text;
    EXPECT_EQ(text.find("when the project is next read"), std::string::npos) << text;
  };
  const auto task_record = [&](const std::string& rid, const std::string& method, const std::string& with) {
    const Value receipt = provider.call(rid, method, R"(,"kind":"command","params":{)" + with + "}");
    EXPECT_EQ(receipt["ok"], true) << receipt.dump();
    return provider.ended_task(receipt["value"]["taskId"].get<std::string>())["value"]["result"]["result"];
  };

  // The apply stops in its commit, saying why.
  const Value preview = provider.call("p", "packages.previewInstall", ",\"params\":{" + params + "}");
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  const std::string digest = preview["value"]["result"]["digest"].get<std::string>();
  const Value first = task_record("a", "packages.applyInstall", params + R"(,"confirmedDigest":")" + digest + "\"");
  EXPECT_EQ(first["kind"], "rejected") << first.dump();
  says_cause_and_way_out(first.value("reason", std::string()));
  ASSERT_TRUE(fs::exists(staging / "commit.json"));

  // Every later read and change says the same, however often it is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string n = std::to_string(attempt);
    const Value listed = provider.call("l" + n, "packages.listInstalled", ",\"params\":{" + project + "}");
    EXPECT_EQ(listed["error"]["code"], "kiv.vpm.preview_failed") << listed.dump();
    says_cause_and_way_out(listed["error"]["params"].value("reason", std::string()));
    const Value again = provider.call("p" + n, "packages.previewInstall", ",\"params\":{" + params + "}");
    EXPECT_EQ(again["error"]["code"], "kiv.packages.preview_failed") << again.dump();
    says_cause_and_way_out(again["error"]["params"].value("reason", std::string()));
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"packages.applyInstall", params + R"(,"confirmedDigest":")" + digest + "\""},
        {"packages.applyRemove", removal + R"(,"confirmedDigest":"0")"}};
    for (const auto& [method, with] : changes) {
      const Value record = task_record("c" + n + method, method, with);
      EXPECT_EQ(record["kind"], "rejected") << record.dump();
      says_cause_and_way_out(record.value("reason", std::string()));
    }
    EXPECT_TRUE(fs::exists(staging / "commit.json"));
  }

  // The cause is cleared (the folder's owner makes it writable): the next
  // read completes the change, and the next change goes through.
  fs::permissions(sub, fs::perms(0777));
  const Value listed = provider.call("l", "packages.listInstalled", ",\"params\":{" + project + "}");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  std::vector<std::string> ids;
  for (const Value& package : listed["value"]["result"]["packages"]) {
    ids.push_back(package["packageId"].get<std::string>());
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{kInstalled, id})) << listed.dump();
  EXPECT_FALSE(fs::exists(p / "Assets" / "Old"));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(file_count(p / "Packages" / id), 1u);
  const Value removal_preview = provider.call("r", "packages.previewRemove", ",\"params\":{" + removal + "}");
  ASSERT_EQ(removal_preview["ok"], true) << removal_preview.dump();
  const Value removed = task_record(
      "d", "packages.applyRemove",
      removal + R"(,"confirmedDigest":)" + removal_preview["value"]["result"]["digest"].dump());
  EXPECT_EQ(removed["kind"], "receipt") << removed.dump();
  EXPECT_FALSE(fs::exists(p / "Packages" / id));
  provider.finish();
}

using kiv::test::MountingLauncher;

// The files below `root` with their contents, and every entry's mode.
std::map<std::string, std::string> tree_facts(const fs::path& root) {
  std::map<std::string, std::string> facts;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    std::string fact = std::to_string(ts::file_mode(it->path()));
    std::error_code kind_ec;
    if (it->is_regular_file(kind_ec)) fact += " " + ts::read_text(it->path());
    facts[relative] = fact;
  }
  facts["."] = std::to_string(ts::file_mode(root));
  return facts;
}

// A legacy folder holding a mount point of a folder outside the project (as
// a user's network or cloud drive would be): the confirmed apply deletes
// nothing of the mounted folder, and its refusal names the mount point.
TEST(PackageLegacyPaths, AMountPointInALegacyFolderKeepsWhatIsMountedThere) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << kWhyNotUnderWine;
  LegacyMachine machine;
  const std::vector<Row> all = rows();
  machine.table = {*std::find_if(all.begin(), all.end(), [](const Row& row) { return row.label == "Assets/Old"; })};
  ASSERT_TRUE(machine.make());
  const fs::path shared = machine.dir.path() / "Shared";
  ts::write_text(shared / "photo.png", "photo");
  ts::write_text(shared / "notes" / "a.txt", "a");
  ts::write_text(shared / "locked" / "b.txt", "b");
  fs::permissions(shared / "locked" / "b.txt", fs::perms(0444));
  fs::permissions(shared / "locked", fs::perms(0555));
  const auto before = tree_facts(shared);
  const fs::path project = machine.project(0);
  const fs::path mount_point = project / "Assets" / "Old" / "Mnt";
  fs::create_directories(mount_point);

  const MountingLauncher launcher = MountingLauncher::find(shared, mount_point);
  if (launcher.program.empty()) GTEST_SKIP() << launcher.why_not;
  EnvironmentProvider provider(
      kiv::test::ProviderCommand{launcher.program,
                                 launcher.arguments(shared, mount_point,
                                                    {kiv::test::kProvider, "--database",
                                                     (machine.dir.path() / "tasks.db").string()})},
      machine.environment());

  const std::string params = machine.install_params(0);
  const Value preview = provider.call("p", "packages.previewInstall", ",\"params\":{" + params + "}");
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(texts(preview["value"]["result"]["removeLegacyFolders"]), std::vector<std::string>{"Assets/Old"});
  const Value receipt = provider.call("a", "packages.applyInstall",
                                      R"(,"kind":"command","params":{)" + params + R"(,"confirmedDigest":")" +
                                          preview["value"]["result"]["digest"].get<std::string>() + "\"}");
  ASSERT_EQ(receipt["ok"], true) << receipt.dump();
  const Value ended = provider.ended_task(receipt["value"]["taskId"].get<std::string>());
  const Value& answer = ended["value"]["result"]["result"];
  EXPECT_EQ(answer["kind"], "rejected") << ended.dump();
  EXPECT_NE(answer.value("reason", "").find(mount_point.string() + " is a mount point"), std::string::npos)
      << ended.dump();
  provider.finish();

  EXPECT_EQ(tree_facts(shared), before);
  std::error_code ec;
  fs::permissions(shared / "locked", fs::perms(0755), ec);
}

}  // namespace package_legacy_paths_e2e_test
