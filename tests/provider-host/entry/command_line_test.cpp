/*
 * Checks how the command line picks what the process does and what two of those choices need. The
 * first argument selects a mode; serving then requires a database argument, while listing drives
 * writes one JSON document to a given handle. Drives come from a fake lister, so the results do
 * not depend on the machine.
 */
#include "provider-host/entry/command_line.hpp"

#include <gtest/gtest.h>

#include "common/file_io.hpp"
#include "platform/drive_lister.hpp"
#include "provider-host/entry/drive_list_mode.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kiv::provider_host {
namespace command_line_test {

using Args = std::vector<std::string>;

// Only the argument right after the program name counts, and it is compared with case. Whatever
// follows a known mode is ignored, and anything unknown or absent means serving.
TEST(EntryMode, FirstArgumentSelectsTheMode) {
  struct Case {
    Args args;
    EntryMode mode;
  };
  const Case cases[] = {
      {{"p", "--list-drives"}, EntryMode::ListDrives},
      {{"p", "--list-drives", "--database", "/x"}, EntryMode::ListDrives},
      {{"p", "--observe-system-resources", "extra"}, EntryMode::ObserveSystemResources},
      {{"p", "--database", "/x", "--list-drives"}, EntryMode::Serve},
      {{"p", "--LIST-DRIVES"}, EntryMode::Serve},
      {{"p"}, EntryMode::Serve},
  };
  for (const auto& c : cases) EXPECT_EQ(select_entry_mode(c.args), c.mode) << c.args.size();
}

TEST(DatabaseArgument, ExactlyDatabaseAndAnAbsolutePath) {
  const std::string usage(kUsageFailure);
  const std::string relative(kRelativeDatabaseFailure);
  struct Case {
    Args args;
    std::string failure;  // empty: accepted
  };
  // The shape is checked before the path: anything but exactly "--database" and one value is a
  // usage failure. An empty value has the right shape, so it fails as a relative path instead.
  const Case cases[] = {
      {{"p", "--database", test_support::absolute_test_path("C:\\data\\tasks.db")}, ""},
      {{"p"}, usage},
      {{"p", "--database"}, usage},
      {{"p", "--database", "/a", "/b"}, usage},
      {{"p", "--DATABASE", "/a"}, usage},
      {{"p", "--list-drives", "/a"}, usage},
      {{"p", "--database", "data/tasks.db"}, relative},
      {{"p", "--database", "data\\tasks.db"}, relative},
      {{"p", "--database", ""}, relative},
  };
  for (const auto& c : cases) {
    auto r = parse_database_argument(c.args);
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << r.error();
      // The path is handed back exactly as it was given.
      EXPECT_EQ(*r, c.args[2]);
    } else {
      ASSERT_FALSE(r) << c.args.size();
      EXPECT_EQ(r.error(), c.failure);
    }
  }
}

TEST(DriveList, DocumentShapeAndFailure) {
  EXPECT_EQ(drive_list_document({"C:\\", "D:\\"}),
            R"({"schemaVersion":"0.1","drives":["C:\\","D:\\"]})");
  EXPECT_EQ(drive_list_document({}), R"({"schemaVersion":"0.1","drives":[]})");

  test_support::TempDir dir;
  const auto written = dir.path() / "drives.json";
  auto output = common::File::open(
      written, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateOrTruncate});
  ASSERT_TRUE(output);
  platform::FakeDriveLister failing(0, std::make_error_code(std::errc::permission_denied));
  // The lister's error comes back as its message. This run uses the same handle as the successful
  // one below, and the final text holds only that one's document, so a failed listing writes
  // nothing.
  auto r = run_drive_list_mode(failing, output->native_handle());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::permission_denied).message());

  // Each bit stands for a letter, starting with A at bit 0: bits 2 and 3 give C and D.
  platform::FakeDriveLister two(0b1100);
  ASSERT_TRUE(run_drive_list_mode(two, output->native_handle()));
  *output = common::File();  // closed: the text is complete
  // The mode ends the document with a newline, which drive_list_document itself does not add.
  EXPECT_EQ(test_support::read_text(written),
            "{\"schemaVersion\":\"0.1\",\"drives\":[\"C:\\\\\",\"D:\\\\\"]}\n");
}

}  // namespace
}  // namespace kiv::provider_host
