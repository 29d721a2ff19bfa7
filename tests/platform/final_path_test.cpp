// Final paths and disk space of the system's file system.
#include "platform/final_path.hpp"

#include <gtest/gtest.h>

#include "common/path_text.hpp"
#include "platform/disk_space.hpp"
#include "support/temp_dir.hpp"

namespace kiv::platform {
namespace final_path_test {

namespace fs = std::filesystem;

TEST(FinalPath, ResolvesFilesAndFoldersToTheirStoredNames) {
  test_support::TempDir dir;
  fs::create_directory(dir.path() / "Folder");
  test_support::write_text(dir.path() / "Folder" / "File.txt", "x");
  auto root = resolve_final_path(dir.path());
  ASSERT_TRUE(root) << root.error().message();
#ifdef _WIN32
  // The extended-length DOS form ("\\?\C:\...", "\\?\Z:\tmp\..." under Wine).
  const std::string root_text = common::path_to_utf8(*root);
  ASSERT_EQ(root_text.rfind("\\\\?\\", 0), 0u) << root_text;
  ASSERT_EQ(root_text.substr(5, 2), ":\\") << root_text;
  // Names come back as stored, whatever the case they were asked in.
  const fs::path asked = dir.path() / "FOLDER" / "." / "file.TXT";
#else
  const fs::path asked = dir.path() / "Folder" / "." / "File.txt";
#endif
  auto file = resolve_final_path(asked);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file, *root / "Folder" / "File.txt");
  auto folder = resolve_final_path(dir.path() / "Folder" / ".." / "Folder");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, *root / "Folder");

  auto missing = resolve_final_path(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(DiskSpace, TheCallersFiguresOfTheVolume) {
  test_support::TempDir dir;
  auto space = disk_space(dir.path());
  ASSERT_TRUE(space) << space.error().message();
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  EXPECT_FALSE(disk_space(dir.path() / "none"));
}

}  // namespace final_path_test
}  // namespace kiv::platform
