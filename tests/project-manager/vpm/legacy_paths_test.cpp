// Which legacy entries of a package a change may delete: only what lies
// strictly below the project's Assets folder, reached without a link. The
// same table goes through the resolution (what a preview lists and what it
// leaves out) and through the apply (what it deletes and what it refuses).
#include "project-manager/vpm/legacy_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "project-manager/vpm/apply_journal.hpp"
#include "project-manager/vpm/installer.hpp"
#include "project-manager/vpm/package_collection.hpp"
#include "project-manager/vpm/resolver.hpp"
#include "support/fake_http_client.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace kiv::project_manager::vpm {
namespace legacy_paths_test {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// A project holding what a legacy entry may name: its own root folders and
// files, an installed package, the apply's lock file, and old copies below
// Assets (with a link to a folder outside where links can be made).
struct LegacyProject {
  TempDir dir;
  fs::path root = dir.path() / "Project";
  fs::path outside = dir.path() / "Elsewhere";
  bool links = false;
  // Whether the volume folds letter case ("ASSETS" reaches "Assets").
  bool folds_case = false;

  LegacyProject() {
    write_text(root / "Assets" / "Scene.unity", "scene");
    write_text(root / "Assets" / "Old" / "A.cs", "a");
    write_text(root / "Assets" / "Old.meta", "meta");
    write_text(root / "Assets" / "Old" / "Sub" / "B.cs", "b");
    write_text(root / "Assets" / "old.cs", "x");
    write_text(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_text(root / "Library" / "cache.bin", "c");
    write_text(root / "Packages" / "vpm-manifest.json", "{}");
    write_text(root / "Packages" / "com.example.b" / "Runtime" / "B.cs", "b");
    write_text(root / "Packages" / kApplyLockName, "");
    write_text(outside / "Inner.cs", "inner");
    folds_case = fs::exists(root / "ASSETS");
    // Where case counts, "assets" is a folder of its own beside "Assets".
    if (!folds_case) write_text(root / "assets" / "Old" / "C.cs", "c");
    links = test_support::make_symlink(outside, root / "Assets" / "Link");
  }
};

constexpr const char* kNotInside = "it is not a relative path inside the project";
constexpr const char* kNotBelow = "it does not lie below the project's Assets folder";
constexpr const char* kLink = "it is reached through a link";

struct Row {
  std::string entry;
  bool file;              // a "legacyFiles" entry, else a "legacyFolders" one
  std::string listed;     // the path listed for deletion, or empty
  std::string left_out;   // why it is left out, or empty (neither: it names nothing)
  fs::path gone;          // what the apply deletes (relative), or empty
  bool needs_link = false;
};

std::vector<Row> rule_table(const LegacyProject& p) {
  std::vector<Row> rows = {
      {"Assets", false, "", kNotBelow, {}},
      {"assets", false, "", kNotBelow, {}},
      {"Assets/", false, "", kNotBelow, {}},
      {"Assets/.", false, "", kNotBelow, {}},
      {"ProjectSettings", false, "", kNotBelow, {}},
      {"Library", false, "", kNotBelow, {}},
      {"Packages", false, "", kNotBelow, {}},
      {"Packages/com.example.b", false, "", kNotBelow, {}},
      {"Packages\\com.example.b\\Runtime", false, "", kNotBelow, {}},
      {"Packages/vpm-manifest.json", true, "", kNotBelow, {}},
      {"packages/.kiv-apply.lock", true, "", kNotBelow, {}},
      {"Packages/.kiv-vpm-staging", false, "", kNotBelow, {}},
      {"NotThere", false, "", kNotBelow, {}},
      {"../Elsewhere", false, "", kNotInside, {}},
      {"/etc/passwd", true, "", kNotInside, {}},
      {"C:\\Windows\\win.ini", true, "", kNotInside, {}},
      {"\\\\server\\share\\x", true, "", kNotInside, {}},
      {"Assets/NUL", true, "", kNotInside, {}},
      {"Assets/Old", false, "Assets/Old", "", "Assets/Old"},
      {"Assets\\Old\\Sub", false, "Assets/Old/Sub", "", "Assets/Old/Sub"},
      {"./Assets//old.cs", true, "Assets/old.cs", "", "Assets/old.cs"},
      {"Assets/NotThere", false, "", "", {}},
      {"Assets/Link", false, "", kLink, {}, true},
      {"Assets/Link/Inner.cs", true, "", kLink, {}, true},
  };
  // "assets/Old": the Assets folder's old copy where the volume folds case;
  // elsewhere another folder's.
  if (p.folds_case) {
    rows.push_back({"assets/Old", false, "assets/Old", "", "Assets/Old"});
  } else {
    rows.push_back({"assets/Old", false, "", kNotBelow, {}});
  }
  return rows;
}

// What the apply never touches, whichever entry it was given.
void expect_project_whole(const LegacyProject& p) {
  EXPECT_EQ(read_text(p.root / "Assets" / "Scene.unity"), "scene");
  EXPECT_TRUE(fs::exists(p.root / "ProjectSettings" / "ProjectVersion.txt"));
  EXPECT_TRUE(fs::exists(p.root / "Library" / "cache.bin"));
  EXPECT_TRUE(fs::exists(p.root / "Packages" / "com.example.b" / "Runtime" / "B.cs"));
  EXPECT_TRUE(fs::exists(p.root / "Packages" / kApplyLockName));
  EXPECT_EQ(read_text(p.outside / "Inner.cs"), "inner");
}

TEST(LegacyPathRule, TheResolutionListsOnlyWhatLiesBelowAssets) {
  LegacyProject p;
  PackageManifest shader;
  shader.name = "com.example.shader";
  shader.version = "1.0.0";
  std::vector<std::string> listed_folders, listed_files;
  std::map<std::string, std::string> left_out;  // entry -> reason
  for (const Row& row : rule_table(p)) {
    if (row.needs_link && !p.links) continue;
    (row.file ? shader.legacy_files : shader.legacy_folders).entries.push_back({row.entry, std::nullopt});
    if (!row.listed.empty()) (row.file ? listed_files : listed_folders).push_back(row.listed);
    if (!row.left_out.empty()) left_out[row.entry] = row.left_out;
  }
  PackageCollection collection;
  collection.add(shader, {});
  UnityProject project;
  project.root = p.root;
  auto changes = resolve_add_packages(project, collection, {&collection.versions_of(shader.name)->front()});
  ASSERT_TRUE(changes) << changes.error();

  const auto texts = [](const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.generic_string());
    return out;
  };
  std::sort(listed_folders.begin(), listed_folders.end());
  EXPECT_EQ(texts(changes->remove_legacy_folders), listed_folders);
  EXPECT_EQ(texts(changes->remove_legacy_files), listed_files);
  std::map<std::string, std::string> reported;
  for (const LeftOutLegacyPath& left : changes->left_out_legacy) {
    EXPECT_EQ(left.package_id, "com.example.shader");
    EXPECT_EQ(left.version, "1.0.0");
    reported[left.entry] = legacy_path_fault_text(left.fault);
  }
  EXPECT_EQ(reported, left_out);
}

TEST(LegacyPathRule, TheApplyDeletesOnlyWhatLiesBelowAssetsAndRefusesTheRest) {
  for (const Row& row : rule_table(LegacyProject())) {
    SCOPED_TRACE(row.entry);
    LegacyProject p;
    if (row.needs_link && !p.links) continue;
    UnityProject project;
    project.root = p.root;
    PendingChanges changes;
    // The apply is handed the path as a resolution spells it (or as given,
    // for what no resolution would list).
    const auto relative = safe_legacy_relative_path(row.entry);
    (row.file ? changes.remove_legacy_files : changes.remove_legacy_folders).push_back(relative ? *relative : row.entry);
    test_support::FakeHttpClient http;
    auto done = apply_pending_changes(changes, project, http);
    if (row.left_out.empty()) {
      ASSERT_TRUE(done) << done.error();
    } else {
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().find(row.left_out), std::string::npos) << done.error();
    }
    if (!row.gone.empty()) {
      EXPECT_FALSE(fs::exists(p.root / row.gone));
      if (row.gone == "Assets/Old") { EXPECT_FALSE(fs::exists(p.root / "Assets" / "Old.meta")); }
    } else {
      EXPECT_TRUE(fs::exists(p.root / "Assets" / "Old" / "Sub" / "B.cs"));
      EXPECT_TRUE(fs::exists(p.root / "Assets" / "old.cs"));
    }
    expect_project_whole(p);
  }
}

// An Assets folder that is itself a link lets nothing below it go.
TEST(LegacyPathRule, NothingGoesThroughAnAssetsFolderThatIsALink) {
  TempDir dir;
  write_text(dir.path() / "Real" / "Old" / "A.cs", "a");
  fs::create_directories(dir.path() / "Project");
  if (!test_support::make_symlink(dir.path() / "Real", dir.path() / "Project" / "Assets")) {
    GTEST_SKIP() << test_support::kNoSymlinks;
  }
  auto checked = check_legacy_path(dir.path() / "Project", "Assets/Old");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), LegacyPathFault::ThroughLink);
}

}  // namespace legacy_paths_test
}  // namespace kiv::project_manager::vpm
