// The three steps of a deletion of a stored file (checked by its path,
// reached again from the root, removed while still as read) against what
// another program may do between them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "acquisition/shared/library_fs.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace library_fs_reach_test {

namespace fs = std::filesystem;
namespace lfs = kiv::acquisition::library_fs;
namespace ts = kiv::test_support;
using lfs::ReachFault;

// The file system's clock moves in steps of a few milliseconds: waits until
// a change made now gets a later change time than `before` (read through a
// handle: on Windows only a handle tells the change time).
void after_a_clock_step(const fs::path& probe, std::int64_t before) {
  for (int i = 0; i < 2000; ++i) {
    ts::write_text(probe, std::to_string(i));
    if (auto opened = kiv::common::File::open(probe)) {
      if (auto info = opened->info(); info && info->changed_ns && *info->changed_ns > before) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the change time did not move";
}

TEST(LibraryFsReach, ADeletionRemovesOnlyTheFileItCheckedAndRead) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& folder)> before_reach;  // may be empty
    std::optional<ReachFault> reach_fault;
    std::function<void(const fs::path& folder)> before_remove;  // may be empty
    std::optional<ReachFault> remove_fault;
    bool needs_links = false;
  };
  const auto rename_aside = [](const fs::path& folder) { fs::rename(folder, folder.parent_path() / "aside"); };
  const Case cases[] = {
      {"left alone", {}, std::nullopt, {}, std::nullopt},
      {"another file moved over it",
       [](const fs::path& folder) {
         ts::write_text(folder / "other", "stored");
         fs::rename(folder / "other", folder / "file.bin");
       },
       ReachFault::Changed, {}, std::nullopt},
      {"its folder swapped for another of the same content",
       [&](const fs::path& folder) {
         rename_aside(folder);
         ts::write_text(folder / "file.bin", "stored");
       },
       ReachFault::Changed, {}, std::nullopt},
      {"its folder swapped for a link to it",
       [&](const fs::path& folder) {
         rename_aside(folder);
         ts::make_symlink(folder.parent_path() / "aside", folder);
       },
       ReachFault::Changed, {}, std::nullopt, true},
      {"removed", [](const fs::path& folder) { fs::remove(folder / "file.bin"); }, ReachFault::Missing, {},
       std::nullopt},
      {"rewritten in place after it was read", {}, std::nullopt,
       [](const fs::path& folder) { ts::write_text(folder / "file.bin", "STORED"); }, ReachFault::Changed},
      {"removed after it was read", {}, std::nullopt, [](const fs::path& folder) { fs::remove(folder / "file.bin"); },
       ReachFault::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_links && !ts::can_make_symlinks()) continue;
    ts::TempDir dir("kiv-reach");
    fs::create_directories(dir.path() / "root" / "item");
    const fs::path folder = dir.path() / "root" / "item";
    ts::write_text(folder / "file.bin", "stored");
    ASSERT_TRUE(lfs::resolve_final(dir.path() / "root"));
    const fs::path resolved_root = *lfs::resolve_final(dir.path() / "root");

    auto checked = lfs::check_file_within(resolved_root, folder / "file.bin");
    ASSERT_TRUE(checked);
    if (c.before_reach) c.before_reach(folder);
    auto reached = lfs::reach_checked_file(resolved_root, *checked);
    if (c.reach_fault) {
      ASSERT_FALSE(reached);
      EXPECT_EQ(reached.error().fault, *c.reach_fault);
      continue;
    }
    ASSERT_TRUE(reached) << static_cast<int>(reached.error().fault);
    ASSERT_TRUE(reached->expected.changed_ns);
    if (c.before_remove) {
      after_a_clock_step(dir.path() / "probe", *reached->expected.changed_ns);
      c.before_remove(folder);
    }
    auto removed = lfs::remove_reached_file(*reached, *checked);
    if (c.remove_fault) {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().fault, *c.remove_fault);
      if (*c.remove_fault == ReachFault::Changed) {
        EXPECT_EQ(ts::read_text(folder / "file.bin"), "STORED");
      }
      continue;
    }
    ASSERT_TRUE(removed) << static_cast<int>(removed.error().fault);
    EXPECT_FALSE(fs::exists(folder / "file.bin"));
  }
}

// What the check refuses before anything is opened for the deletion.
TEST(LibraryFsReach, TheCheckRefusesWhatIsNotAStoredFileInsideTheRoot) {
  ts::TempDir dir("kiv-reach");
  fs::create_directories(dir.path() / "root" / "item");
  ts::write_text(dir.path() / "outside.bin", "outside");
  const fs::path root = *lfs::resolve_final(dir.path() / "root");
  EXPECT_EQ(lfs::check_file_within(root, dir.path() / "outside.bin").error().fault, ReachFault::Outside);
  EXPECT_EQ(lfs::check_file_within(root, dir.path() / "root" / "item").error().fault, ReachFault::NotAFile);
  EXPECT_EQ(lfs::check_file_within(root, dir.path() / "root" / "gone.bin").error().fault, ReachFault::Missing);
  if (ts::can_make_symlinks() && ts::make_symlink(dir.path() / "outside.bin", dir.path() / "root" / "link.bin")) {
    EXPECT_EQ(lfs::check_file_within(root, dir.path() / "root" / "link.bin").error().fault, ReachFault::NotAFile);
  }
}

}  // namespace library_fs_reach_test
