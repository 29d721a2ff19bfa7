// Removing a folder tree: nested folders, links that lead out (removed as
// links, their targets kept), a link in place of the tree, a missing path
// and a path that is a file; and the same through an opened parent folder,
// whose path may meanwhile lead elsewhere.
#include "common/folder_removal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace folder_removal_test {

namespace fs = std::filesystem;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

TEST(FolderRemoval, RemovesTheTreeAndOnlyTheTree) {
  kiv::test_support::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const fs::path outside = dir.path() / "outside";
  write_text(outside / "keep.txt", "keep");
  std::string deep = "a";
  for (int i = 0; i < 12; ++i) {
    write_text(tree / deep / ("f" + std::to_string(i)), "x");
    deep += "/b";
  }
  fs::create_directories(tree / "empty");
  // Where links cannot be made (Wine), the tree is removed without them.
  const bool links = kiv::test_support::make_symlink(outside, tree / "a" / "to-folder");
  if (links) {
    ASSERT_TRUE(kiv::test_support::make_symlink(outside / "keep.txt", tree / "a" / "b" / "to-file"));
    ASSERT_TRUE(kiv::test_support::make_symlink(dir.path() / "nowhere", tree / "dangling"));
  }

  ASSERT_TRUE(kiv::common::remove_directory_tree_robust(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");

  // A link in place of the tree goes as the link.
  if (links) {
    ASSERT_TRUE(kiv::test_support::make_symlink(outside, dir.path() / "linked"));
    ASSERT_TRUE(kiv::common::remove_directory_tree_robust(dir.path() / "linked"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "linked")));
    EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  }

  EXPECT_TRUE(kiv::common::remove_directory_tree_robust(dir.path() / "missing"));
  auto refused = kiv::common::remove_directory_tree_robust(outside / "keep.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, kiv::common::FsErrorKind::NotDirectory);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// The door's entry for a child of an opened folder: what the opened folder
// holds goes, wherever its path leads by then; a link child goes as the
// link; a missing child is nothing to do; a file and a name that is not one
// component are refused.
TEST(FolderRemoval, AChildOfAnOpenedFolderIsRemovedRelativeToIt) {
  namespace kc = kiv::common;
  kiv::test_support::TempDir dir;
  const fs::path parent = dir.path() / "parent";
  const fs::path outside = dir.path() / "outside";
  write_text(parent / "child" / "a" / "b.txt", "b");
  write_text(parent / "file.txt", "f");
  write_text(outside / "child" / "keep.txt", "keep");
  write_text(outside / "keep.txt", "keep");
  auto opened = kc::Directory::open(parent);
  ASSERT_TRUE(opened);
  const bool links = kiv::test_support::make_symlink(outside, parent / "child" / "to-outside");
  if (links) {
    ASSERT_TRUE(kiv::test_support::make_symlink(outside, parent / "linked"));
  }
  // The parent's path now leads elsewhere: a link to a folder that holds a
  // child of the same name. Windows reaches the opened folder by its final
  // path, which followed the rename. Where an open folder is reached by the
  // path it was opened with (Wine), it stays where it is.
  const bool renamed = kiv::test_support::open_folders_follow_renames();
  const fs::path now = renamed ? dir.path() / "moved" : parent;
  if (renamed) {
    fs::rename(parent, now);
    if (links) {
      ASSERT_TRUE(kiv::test_support::make_symlink(outside, parent));
    }
  }

  ASSERT_TRUE(kc::remove_child_tree_robust(*opened, "child", parent));
  EXPECT_FALSE(fs::exists(fs::symlink_status(now / "child")));
  EXPECT_EQ(read_text(outside / "child" / "keep.txt"), "keep");
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  if (links) {
    ASSERT_TRUE(kc::remove_child_tree_robust(*opened, "linked", parent));
    EXPECT_FALSE(fs::exists(fs::symlink_status(now / "linked")));
    EXPECT_EQ(read_text(outside / "child" / "keep.txt"), "keep");
  }

  EXPECT_TRUE(kc::remove_child_tree_robust(*opened, "missing", parent));
  struct Refusal {
    const char* name;
    kc::FsErrorKind kind;
  };
  for (const Refusal& r : {Refusal{"file.txt", kc::FsErrorKind::NotDirectory}, Refusal{"..", kc::FsErrorKind::InvalidPath},
                           Refusal{"a/b", kc::FsErrorKind::InvalidPath}, Refusal{"", kc::FsErrorKind::InvalidPath}}) {
    SCOPED_TRACE(r.name);
    auto refused = kc::remove_child_tree_robust(*opened, r.name, parent);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, r.kind) << refused.error().message;
  }
  EXPECT_EQ(read_text(now / "file.txt"), "f");
  if (!renamed) GTEST_SKIP() << "the rest passed; a parent renamed while open cannot be shown: "
                             << kiv::test_support::kOpenFoldersFollowNoRename;
}

}  // namespace folder_removal_test
