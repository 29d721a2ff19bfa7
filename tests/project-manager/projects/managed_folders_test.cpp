/*
 * Checks the folder work behind managed projects on real temporary trees: setting up .kiv with its
 * marker, validating snapshot scopes, listing snapshot files, copying trees and removing them. The
 * tests share no state, since each builds its own TempDir. Links run through most of the tree
 * tests, because listing, copying and removal must never follow one out of the tree they were
 * given. Where the system cannot make links or lacks a file feature, the checks that depend on it
 * are left out or pass without it.
 */
#include "project-manager/projects/managed_folders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "project_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::project_manager {
namespace managed_folders_test {

namespace fs = std::filesystem;
using testing::json_path;
using testing::make_unity_project;
using testing::read_file;
using testing::TempDir;
using testing::tree_picture;
using testing::write_file;

TEST(ManagedFolders, InitialiseRequiresAUnityProject) {
  TempDir dir;
  const fs::path root = dir / "NotUnity";
  // An Assets folder alone does not make a Unity project.
  fs::create_directories(root / "Assets");
  auto refused = initialize_managed_project_folders({"run-1", root});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().to_string(), "not a Unity project");
  // Creates ProjectVersion.txt as a directory, so a test for mere existence would pass.
  // Initialising needs a regular file there.
  fs::create_directories(root / "ProjectSettings" / "ProjectVersion.txt");  // a folder of that name
  EXPECT_FALSE(initialize_managed_project_folders({"run-1", root}));
  // The project check comes before any folder is made, so a refusal leaves no .kiv behind.
  EXPECT_FALSE(fs::exists(root / ".kiv"));
}

TEST(ManagedFolders, InitialiseCreatesFoldersAndReplacesTheMarker) {
  TempDir dir;
  const fs::path root = dir / "Avatar";
  make_unity_project(root);
  write_file(root / ".kiv" / "bridge" / "request.json", "keep me");
  // The old marker has other fields. It is replaced as a whole and not merged, while files in the
  // bridge folder are kept.
  write_file(root / ".kiv" / "project.json", "{\"identityVersion\": 1, \"markedAt\": \"m\"}");

  ASSERT_TRUE(initialize_managed_project_folders({"run-1", root}));
  EXPECT_TRUE(fs::is_directory(root / ".kiv" / "snapshots"));
  EXPECT_EQ(read_file(root / ".kiv" / "bridge" / "request.json"), "keep me");
  // The marker is compared byte for byte: two spaces of indent, id before root, and no line end
  // after the brace.
  EXPECT_EQ(read_file(root / ".kiv" / "project.json"),
            "{\n  \"id\": \"run-1\",\n  \"root\": " + json_path(root) + "\n}");

  // The root is written exactly as given, escaped as JSON requires.
  auto marker = serialize_project_marker({"proj-import-A", R"(C:\Users\Me\A "x")"});
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, "{\n  \"id\": \"proj-import-A\",\n  \"root\": \"C:\\\\Users\\\\Me\\\\A \\\"x\\\"\"\n}");

  // GTEST_SKIP leaves the test at once, so this part has to stay last, behind the checks that work
  // on every system.
  if (!test_support::kByteNames) GTEST_SKIP() << test_support::kNoByteNames;
  // The byte 0xFE never occurs in UTF-8, so this path cannot be written as a JSON string. The call
  // fails and no marker file appears.
  const fs::path odd = dir / "odd\xfe";
  make_unity_project(odd);
  auto not_unicode = initialize_managed_project_folders({"run-2", odd});
  ASSERT_FALSE(not_unicode);
  EXPECT_EQ(not_unicode.error().kind, IoErrorKind::Other);
  EXPECT_EQ(not_unicode.error().to_string(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(odd / ".kiv" / "project.json"));
}

// A scope is a relative path with forward slashes. A leading "./", a doubled slash, spaces and "*"
// are accepted as they stand.
TEST(ManagedFolders, ScopeRule) {
  for (const char* scope : {"Assets", "Assets/Avatars", "./Assets", "Assets//x", "a b", "*.meta",
                            "ProjectSettings/ProjectVersion.txt"}) {
    EXPECT_TRUE(validate_snapshot_scope(scope)) << scope;
  }
  // Two dots are refused anywhere in the text, not only as a whole component, so "a..b" fails too.
  // Colons, backslashes and a slash at either end are also refused.
  for (const char* scope : {"", "/Assets", "\\Assets", "Assets/", "Assets\\x", "Assets/../x",
                            "a..b", "C:/x", "..", "Assets:x"}) {
    auto refused = validate_snapshot_scope(scope);
    ASSERT_FALSE(refused) << scope;
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(refused.error().to_string(), "invalid snapshot scope");
  }
}

TEST(ManagedFolders, SnapshotListingSkipsManifestsAndLinks) {
  TempDir dir;
  const fs::path snap = dir / "snap";
  write_file(snap / "manifest.json", "{}");
  write_file(snap / "Assets" / "a.txt", "abc");
  // Only the exact name manifest.json is skipped, at the top and in subfolders. With a capital M
  // it is an ordinary file and is listed with its 5 bytes.
  write_file(snap / "Assets" / "Manifest.json", "12345");
  write_file(snap / "Packages" / "manifest.json", "{}");
  // Folders get no entry of their own, so an empty one leaves no trace in the listing.
  fs::create_directories(snap / "Empty");
  write_file(dir / "outside" / "big.bin", "outside");
  // Links where this system can make them; the listing is checked either way.
  test_support::make_symlink(dir / "outside", snap / "Assets" / "linked");
  test_support::make_symlink(snap / "Assets" / "a.txt", snap / "Assets" / "alias.txt");

  std::vector<SnapshotFileEntry> entries;
  ASSERT_TRUE(list_snapshot_files(snap, snap, entries));
  // The listing promises no order, so it is sorted before the comparison. Capital M sorts before
  // small a.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  const std::vector<SnapshotFileEntry> expected{{"Assets/Manifest.json", 5}, {"Assets/a.txt", 3}};
  EXPECT_EQ(entries, expected);

  // Entries are relative to the base; a folder outside it is refused.
  std::vector<SnapshotFileEntry> nested;
  // The first argument is the base for the entry paths and the second the folder to walk. Both
  // files below Assets are found again from there.
  ASSERT_TRUE(list_snapshot_files(snap, snap / "Assets", nested));
  EXPECT_EQ(nested.size(), 2u);
  std::vector<SnapshotFileEntry> outside;
  auto refused = list_snapshot_files(snap / "Packages", snap / "Assets", outside);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "path outside snapshot");
  EXPECT_FALSE(list_snapshot_files(snap, dir / "missing", outside));
}

TEST(ManagedFolders, CopyTreeReproducesFoldersSkipsLinksAndReplacesFiles) {
  TempDir dir;
  const fs::path source = dir / "src";
  write_file(source / "a.txt", "new a");
  write_file(source / "sub" / "b.txt", "b");
  fs::create_directories(source / "empty");
  write_file(dir / "outside" / "secret.txt", "s");
  // Links where this system can make them; the copy is checked either way.
  test_support::make_symlink(dir / "outside", source / "to-outside");
  test_support::make_symlink(source / "a.txt", source / "alias.txt");
  // The time is a multiple of 100 nanoseconds, so file systems that store time in such steps can
  // keep it exactly.
  testing::set_mtime(source / "a.txt", 1700000000, 123456700);
  fs::permissions(source / "sub" / "b.txt", fs::perms::owner_read | fs::perms::group_read);

  const fs::path target = dir / "deep" / "dst";
  // The old content is longer than the new, so a copy that overwrote without truncating would
  // leave its tail behind.
  write_file(target / "a.txt", "old content that is longer");
  write_file(target / "other.txt", "stays");

  ASSERT_TRUE(copy_directory_tree(source, target));
  // The copy merges: a file found only in the target stays, an empty source folder is created, and
  // neither link appears.
  EXPECT_EQ(tree_picture(target),
            (std::map<std::string, std::string>{{"a.txt", "new a"},
                                                {"empty", "<dir>"},
                                                {"other.txt", "stays"},
                                                {"sub", "<dir>"},
                                                {"sub/b.txt", "b"}}));
  auto copied = common::link_info(target / "a.txt");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->modified_ns, std::int64_t{1700000000} * 1000000000 + 123456700);
  // The read-only mode 0440 is carried over with the content.
  if (test_support::kPosixFileModes) { EXPECT_EQ(test_support::file_mode(target / "sub" / "b.txt"), 0440u); }

  EXPECT_FALSE(copy_directory_tree(dir / "missing", dir / "dst2"));
}

TEST(ManagedFolders, RobustRemoval) {
  TempDir dir;
  // Removing what is not there counts as success, so a caller can repeat a removal.
  EXPECT_TRUE(remove_directory_tree_robust(dir / "missing"));

  const fs::path tree = dir / "tree";
  write_file(tree / "ro.txt", "r");
  write_file(tree / "locked" / "inner.txt", "i");
  write_file(dir / "outside" / "keep.txt", "k");
  // Where no link can be made, the removal is still checked without one.
  test_support::make_symlink(dir / "outside", tree / "link");
  fs::permissions(tree / "ro.txt", fs::perms::owner_read);
  // Without write permission on the folder its entries cannot be deleted under POSIX rules, so the
  // removal has to change the mode first.
  fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(remove_directory_tree_robust(tree));
  EXPECT_FALSE(fs::exists(tree));
  // The link itself is deleted with the tree, but the folder it points to keeps its content.
  EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "k");

  write_file(dir / "file.txt", "f");
  // A path that names a regular file is refused and the file is left in place; only trees are
  // removed.
  auto refused = remove_directory_tree_robust(dir / "file.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::NotADirectory);
  EXPECT_TRUE(fs::exists(dir / "file.txt"));
}

}  // namespace
}  // namespace kiv::project_manager
