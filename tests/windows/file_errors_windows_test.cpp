// A failed Windows call reaches the user in Windows words with Windows'
// own error code, while the program still decides by the portable condition
// the code maps onto (not found, busy, ...).
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "project-manager/projects/project_files.hpp"
#include "windows/windows_child.hpp"

namespace kiv::file_errors_windows_test {

using namespace kiv::windows_child;
namespace pm = kiv::project_manager;

// ERROR_SHARING_VIOLATION as Windows words it, and as Wine does.
bool is_sharing_violation_text(const std::string& text) {
  return text == "The process cannot access the file because it is being used by another process." ||
         text == "Sharing violation.";
}

TEST(WindowsFileErrors, AFileHeldWithoutSharingIsRefusedInWindowsWords) {
  TempFolder folder;
  const auto file = folder.path() / "purchase.unitypackage";
  std::ofstream(file) << "package";
  HelperChild holder = start_helper({"hold", common::path_to_utf8(file)});
  ASSERT_EQ(holder.read_line(), "held");

  // The file layer: the decision still by the portable condition (EBUSY),
  // the text and the number Windows' own.
  auto read = common::read_file_bounded(file, 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, common::FsErrorKind::Io);
  EXPECT_EQ(read.error().os_error, EBUSY);
  EXPECT_EQ(read.error().code.value(), ERROR_SHARING_VIOLATION);
  const std::string prefix = "cannot open " + common::path_to_utf8(file) + ": ";
  ASSERT_TRUE(read.error().message.starts_with(prefix)) << read.error().message;
  EXPECT_TRUE(is_sharing_violation_text(read.error().message.substr(prefix.size()))) << read.error().message;

  // A project copy of the held file: its error record's text is
  // "<Windows message> (os error 32)", never "Device or resource busy"; its
  // reason still comes from the portable condition.
  auto copied = pm::copy_file_counted(file, folder.path() / "copy.unitypackage");
  ASSERT_FALSE(copied);
  const std::string text = copied.error().to_string();
  const std::string suffix = " (os error 32)";
  ASSERT_TRUE(text.ends_with(suffix)) << text;
  EXPECT_TRUE(is_sharing_violation_text(text.substr(0, text.size() - suffix.size()))) << text;
  EXPECT_EQ(pm::io_error_reason_text(copied.error()), "resource busy");

  holder.close_input();
  ASSERT_TRUE(holder.child.wait());
  // Released, the file reads again.
  EXPECT_EQ(common::read_file_bounded(file, 1024).value(), "package");
}

TEST(WindowsFileErrors, AMissingFileIsNotFoundInWindowsWords) {
  TempFolder folder;
  auto read = pm::read_utf8_file(folder.path() / "missing.json", 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, pm::IoErrorKind::NotFound);
  const std::string text = read.error().to_string();
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_EQ(text.find("No such file or directory"), std::string::npos) << text;
}

}  // namespace kiv::file_errors_windows_test
