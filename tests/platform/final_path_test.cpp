// Final paths and disk space of the system's file system.
#include "platform/final_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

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
  // The drive form, without the extended-length prefix the system gives it
  // ("C:\...", "Z:\tmp\..." under Wine).
  const std::string root_text = common::path_to_utf8(*root);
  ASSERT_EQ(root_text.substr(1, 2), ":\\") << root_text;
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

#ifdef _WIN32
// The short (8.3) name of `path`, or its own text where the volume keeps none.
std::string short_name_of(const fs::path& path) {
  std::wstring buffer(1024, L'\0');
  const DWORD length = ::GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return common::path_to_utf8(path);
  buffer.resize(length);
  return common::path_to_utf8(fs::path(buffer));
}
#endif

// Every spelling of one folder the system accepts resolves to one path: the
// comparisons of the library, the removal and the imports rely on it.
TEST(FinalPath, EverySpellingOfAFolderResolvesToOnePath) {
  test_support::TempDir dir;
  const fs::path folder = dir.path() / "Library Folder";
  fs::create_directories(folder / "Item");
  auto expected = resolve_final_path(folder);
  ASSERT_TRUE(expected) << expected.error().message();
  const std::string text = common::path_to_utf8(folder);
  std::vector<std::string> spellings = {text, text + "/Item/..", text + "/./"};
#ifdef _WIN32
  // Shares are spelled through a Wine share in the end-to-end tests
  // (tests/e2e/data_root_forms_test.cpp): a test program cannot make one.
  std::string backslashed = text;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  std::string upper = backslashed;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  spellings.insert(spellings.end(),
                   {R"(\\?\)" + backslashed, R"(\\.\)" + backslashed, upper, short_name_of(folder)});
  // After "\\?\" ".." is a name: that spelling names no folder.
  EXPECT_FALSE(resolve_final_path(common::path_from_utf8(R"(\\?\)" + backslashed + R"(\Item\..)")));
#else
  fs::create_directory_symlink(folder, dir.path() / "link");
  spellings.push_back(common::path_to_utf8(dir.path() / "link"));
#endif
  for (const std::string& spelling : spellings) {
    auto resolved = resolve_final_path(common::path_from_utf8(spelling));
    ASSERT_TRUE(resolved) << spelling << ": " << resolved.error().message();
    EXPECT_EQ(common::path_to_utf8(*resolved), common::path_to_utf8(*expected)) << spelling;
  }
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
