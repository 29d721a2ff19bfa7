// Removing a folder tree: nested folders, links that lead out (removed as
// links, their targets kept), a link in place of the tree, a missing path
// and a path that is a file.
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

}  // namespace folder_removal_test
