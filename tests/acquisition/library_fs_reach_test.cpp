// A deletion of a stored file: reached from its root along the names of its
// stored path (no link followed, no mount point entered, a missing folder
// told apart from a missing name), then removed while still as read,
// against what another program may do on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/shared/library_fs.hpp"
#include "common/path_text.hpp"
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

// root/item/sub/file.bin, and root/other/sub/file.bin of the same content
// (what a link on the way would lead to).
struct Tree {
  ts::TempDir dir{"kiv-reach"};
  fs::path root = dir.path() / "root";
  fs::path item = root / "item";
  fs::path sub = item / "sub";
  fs::path file = sub / "file.bin";
  fs::path other = root / "other";

  Tree() {
    ts::write_text(file, "stored");
    ts::write_text(other / "sub" / "file.bin", "stored");
  }
};

TEST(LibraryFsReach, AStoredFileIsReachedOnlyAlongItsOwnFolders) {
  struct Case {
    const char* label;
    std::function<void(const Tree&)> change;  // may be empty
    std::function<fs::path(const Tree&)> stored;  // empty: the file's path
    std::optional<ReachFault> fault;
    std::function<fs::path(const Tree&)> at;  // where the reach stops, when it says
    bool needs_links = false;
  };
  const auto link = [](const fs::path& target, const fs::path& at) {
    fs::rename(at, at.parent_path() / (at.filename().string() + ".aside"));
    ASSERT_TRUE(ts::make_symlink(target, at));
  };
  const Case cases[] = {
      {"left alone", {}, {}, std::nullopt, {}},
      {"the item folder a link to another folder of the root",
       [&](const Tree& t) { link(t.other, t.item); }, {}, ReachFault::Redirected,
       [](const Tree& t) { return t.item; }, true},
      {"a folder on the way a link to another of the same content",
       [&](const Tree& t) { link(t.other / "sub", t.sub); }, {}, ReachFault::Redirected,
       [](const Tree& t) { return t.sub; }, true},
      {"the file a link", [&](const Tree& t) { link(t.other / "sub" / "file.bin", t.file); }, {},
       ReachFault::NotAFile, {}, true},
      {"a folder on the way moved aside", [](const Tree& t) { fs::rename(t.sub, t.item / "sub.aside"); }, {},
       ReachFault::FolderMissing, [](const Tree& t) { return t.sub; }},
      {"the root missing", [](const Tree& t) { fs::rename(t.root, t.dir.path() / "root.aside"); }, {},
       ReachFault::FolderMissing, [](const Tree& t) { return t.root; }},
      {"the file gone from its folder", [](const Tree& t) { fs::remove(t.file); }, {}, ReachFault::Missing, {}},
      {"a file in place of a folder on the way",
       [](const Tree& t) {
         fs::remove_all(t.sub);
         ts::write_text(t.sub, "a file");
       },
       {}, ReachFault::Changed, [](const Tree& t) { return t.sub; }},
      {"a folder at the name",
       [](const Tree& t) {
         fs::remove(t.file);
         fs::create_directory(t.file);
       },
       {}, ReachFault::NotAFile, {}},
      {"recorded beside the root", {}, [](const Tree& t) { return t.dir.path() / "root2" / "file.bin"; },
       ReachFault::Outside, {}},
      {"recorded as the root itself", {}, [](const Tree& t) { return t.root; }, ReachFault::Outside, {}},
      // The part of the stored path up to the root, spelled otherwise, is
      // told by the folder it names.
      {"stepping up through a folder of the root", {},
       [](const Tree& t) { return t.root / "other" / ".." / "item" / "sub" / "file.bin"; }, std::nullopt, {}},
      {"recorded through a link to the root",
       [](const Tree& t) { ASSERT_TRUE(ts::make_symlink(t.root, t.dir.path() / "alias")); },
       [](const Tree& t) { return t.dir.path() / "alias" / "item" / "sub" / "file.bin"; }, std::nullopt, {}, true},
      {"recorded through a link to a copy of the root",
       [](const Tree& t) {
         fs::copy(t.root, t.dir.path() / "copy", fs::copy_options::recursive);
         ASSERT_TRUE(ts::make_symlink(t.dir.path() / "copy", t.dir.path() / "alias"));
       },
       [](const Tree& t) { return t.dir.path() / "alias" / "item" / "sub" / "file.bin"; }, ReachFault::Outside, {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_links && !ts::can_make_symlinks()) continue;
    Tree t;
    if (c.change) c.change(t);
    auto found = lfs::reach_stored_file(t.root, c.stored ? c.stored(t) : t.file);
    if (c.fault) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().fault, *c.fault) << lfs::reach_failure_text(found.error());
      if (c.at) {
        EXPECT_EQ(found.error().at, c.at(t)) << lfs::reach_failure_text(found.error());
      }
      // What a link leads to is never reached.
      if (c.needs_links) {
        EXPECT_TRUE(fs::exists(t.other / "sub" / "file.bin"));
      }
      continue;
    }
    ASSERT_TRUE(found) << lfs::reach_failure_text(found.error());
    EXPECT_EQ(found->reached.expected.size, 6u);
    ASSERT_TRUE(lfs::remove_reached_file(found->reached, found->checked));
    EXPECT_FALSE(fs::exists(t.file));
  }
}

// A stored path refused as not lying below the root is refused with what it
// is: under another folder, the root itself, or climbing out of its folders
// below the root; the reason names the path and the root.
TEST(LibraryFsReach, AStoredPathNotBelowTheRootIsRefusedWithItsReason) {
  Tree t;
  const std::string root = t.root.string();
  const struct {
    const char* label;
    fs::path stored;
    std::string says;
  } cases[] = {
      {"under another folder", t.dir.path() / "root2" / "file.bin",
       (t.dir.path() / "root2" / "file.bin").string() + " lies outside the data root " + root +
           ": no folder on its path is the data root, in any spelling; start the provider with the data root it was "
           "stored under"},
      {"the root itself", t.root, root + " is the data root " + root + " itself, not a file in it"},
      {"climbing out below the root", t.root / "item" / ".." / ".." / "root2" / "file.bin",
       (t.root / "item" / ".." / ".." / "root2" / "file.bin").string() + " does not lead from the data root " + root +
           " along plain folder names (it steps back with \"..\" or holds a name that is no plain file name), so it "
           "is not reached from there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto found = lfs::reach_stored_file(t.root, c.stored);
    ASSERT_FALSE(found);
    ASSERT_EQ(found.error().fault, ReachFault::Outside);
    EXPECT_EQ(lfs::outside_root_text(found.error(), t.root), c.says);
  }

  // Under a data root the data left (moved away), whatever stands at the
  // old place now: the reason names it, what stands there, and the ways out,
  // never a start with it.
  const fs::path old = t.dir.path() / "old place";
  const std::string old_text = old.string();
  const std::string lock = (old / ".kiv-provider.lock").string();
  const bool links = ts::can_make_symlinks();
  const struct {
    const char* label;
    std::function<void()> make;
    std::string what;
    std::string clear_first;
    bool needs_links = false;
  } shapes[] = {
      {"nothing", [] {}, "which no longer exists", ""},
      {"a link to nowhere", [&] { ts::make_symlink(t.dir.path() / "nowhere", old); },
       "which is now a link that leads nowhere", "remove the link " + old_text + ", then ", true},
      {"a link to a folder without the file", [&] { ts::make_symlink(t.other, old); },
       "which is now a link to a folder that does not hold the file", "remove the link " + old_text + ", then ",
       true},
      {"a file", [&] { ts::write_text(old, "x"); }, "which is now a file, not a folder",
       "remove the file " + old_text + ", then "},
      {"an empty folder", [&] { fs::create_directories(old); }, "which is now an empty folder",
       "remove the empty folder " + old_text + ", then "},
      {"a folder with the lock file of a start", [&] { ts::write_text(old / ".kiv-provider.lock", "1"); },
       "which now holds only the lock file " + lock + " that a start with that data root made",
       "remove the lock file " + lock + " and the folder " + old_text + ", then "},
      {"a folder holding something else", [&] { ts::write_text(old / "notes.txt", "mine"); },
       "which does not hold the file", "move what " + old_text + " holds elsewhere and remove the folder, then "},
  };
  const fs::path moved = old / "item" / "sub" / "file.bin";
  const std::string stored = moved.string();
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.label);
    if (shape.needs_links && !links) continue;
    fs::remove_all(old);
    shape.make();
    auto found = lfs::reach_stored_file(t.root, moved);
    ASSERT_FALSE(found);
    ASSERT_EQ(found.error().fault, ReachFault::Outside);
    EXPECT_EQ(lfs::outside_root_text(found.error(), t.root, "sub\\file.bin", true),
              stored + " was stored under the data root " + old_text + ", " + shape.what +
                  ", and the library served is the one in the data root " + root + ": put back or mount again what "
                  "was at " + old_text + ", or, if the data was moved here, " + shape.clear_first + "make " +
                  old_text + " a link to " + root + " (a symbolic link, or on Windows a directory junction), "
                  "through which every copy stored under " + old_text + " is found");
    EXPECT_EQ(lfs::outside_root_text(found.error(), t.root, "sub/file.bin", false),
              stored + " was stored under the data root " + old_text + ", " + shape.what +
                  ": put back or mount again what was at " + old_text + ", or " + shape.clear_first + "make " +
                  old_text + " a link to the folder the data is in now (a symbolic link, or on Windows a directory "
                  "junction)");
    // A data root told otherwise than the path's own names do is not told.
    EXPECT_EQ(lfs::outside_root_text(found.error(), t.root, "other/file.bin", true).find("was stored under the data root"),
              std::string::npos);
  }
  // Where the file is at the old place, the data is still there: a start
  // with it is the way.
  fs::remove_all(old);
  ts::write_text(moved, "stored");
  auto found = lfs::reach_stored_file(t.root, moved);
  ASSERT_FALSE(found);
  EXPECT_EQ(lfs::outside_root_text(found.error(), t.root, "sub/file.bin", true),
            stored + " lies outside the data root " + root + ": no folder on its path is the data root, in any "
            "spelling; start the provider with the data root it was stored under");
  if (!links) GTEST_SKIP() << ts::kNoSymlinks << " (the shapes without links passed)";
}

// The data root a stored path was stored under: the path less the copy's
// path below its item's folder and that folder.
TEST(LibraryFsReach, TheDataRootAStoredPathWasStoredUnder) {
  const ts::TempDir dir;
  const fs::path top = dir.path() / "data";
  const std::string stored = kiv::common::path_to_utf8(top / "whi-1" / "sub" / "file.bin");
  const struct {
    const char* label;
    std::string stored;
    std::string relative;
    std::optional<fs::path> root;
  } cases[] = {
      {"relative path with \\", stored, "sub\\file.bin", top},
      {"relative path with /", stored, "sub/file.bin", top},
      {"a relative path the stored path does not end in", stored, "other/file.bin", std::nullopt},
      {"a relative path that steps back", stored, "../file.bin", std::nullopt},
      {"nothing above the item folder", kiv::common::path_to_utf8(fs::path("whi-1") / "file.bin"), "file.bin",
       std::nullopt},
      {"no relative path", stored, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<fs::path> root = lfs::stored_data_root(c.stored, c.relative);
    ASSERT_EQ(root.has_value(), c.root.has_value());
    if (root) {
      EXPECT_TRUE(*root == *c.root) << kiv::common::path_to_utf8(*root);
    }
  }
}

// A folder of another mount on the way is not entered; the system's own
// /proc is one where there is one.
TEST(LibraryFsReach, AMountPointOnTheWayIsNotEntered) {
  if (kiv::common::native_paths_are_windows()) {
    GTEST_SKIP() << "Windows mounts a volume in a folder only at a reparse point, which is refused as a link";
  }
  auto root = lfs::status_no_follow(fs::path("/"));
  auto proc = lfs::status_no_follow(fs::path("/proc/self/stat"));
  if (!root || !proc) GTEST_SKIP() << "this system has no /proc";
  auto found = lfs::reach_stored_file("/", "/proc/self/stat");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().fault, ReachFault::Redirected);
  EXPECT_EQ(found.error().at, fs::path("/proc"));
  EXPECT_EQ(lfs::reach_failure_text(found.error()), "/proc is a mount point");
}

TEST(LibraryFsReach, ARemovalTakesOnlyTheFileAsItWasRead) {
  struct Case {
    const char* label;
    std::function<void(const Tree&)> change;
    std::optional<ReachFault> fault;
    const char* left;  // the content left at the name (or where the file went), when one is
    std::function<fs::path(const Tree&)> where;  // where the file is left; empty: at its name
  };
  const Case cases[] = {
      {"rewritten in place", [](const Tree& t) { ts::write_text(t.file, "STORED"); }, ReachFault::Changed, "STORED",
       {}},
      {"another file moved over it",
       [](const Tree& t) {
         ts::write_text(t.sub / "newer", "stored");
         fs::rename(t.sub / "newer", t.file);
       },
       ReachFault::Changed, "stored", {}},
      {"removed meanwhile", [](const Tree& t) { fs::remove(t.file); }, ReachFault::Missing, nullptr, {}},
      // The folder held open went with it: the file is no longer at its
      // stored path, and stays where it went.
      {"its folder moved aside", [](const Tree& t) { fs::rename(t.sub, t.item / "sub.aside"); },
       ReachFault::FolderMissing, "stored", [](const Tree& t) { return t.item / "sub.aside" / "file.bin"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tree t;
    auto found = lfs::reach_stored_file(t.root, t.file);
    ASSERT_TRUE(found) << lfs::reach_failure_text(found.error());
    ASSERT_TRUE(found->reached.expected.changed_ns);
    after_a_clock_step(t.dir.path() / "probe", *found->reached.expected.changed_ns);
    // Closed once read, as a deletion closes it (Windows moves nothing over
    // an open file).
    (void)found->reached.file.close();
    c.change(t);
    auto removed = lfs::remove_reached_file(found->reached, found->checked);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().fault, c.fault);
    if (c.left != nullptr) {
      EXPECT_EQ(ts::read_text(c.where ? c.where(t) : t.file), c.left);
    }
  }
}

TEST(LibraryFsReach, StoredPathsLieBelowTheirRootAsWritten) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* folder;
    const char* path;
    bool windows_rules;
    std::optional<Names> names;
  };
  const Case cases[] = {
      {"/data", "/data/whi-1/Sub/A.unitypackage", false, Names{"whi-1", "Sub", "A.unitypackage"}},
      {"/data/", "/data//whi-1/./A.zip", false, Names{"whi-1", "A.zip"}},
      {"/srv/../data", "/srv/../data/whi-1", false, Names{"whi-1"}},
      {"data", "data/whi-1/a", false, Names{"whi-1", "a"}},
      {"/data", "/data/whi-1/a\\b.zip", false, Names{"whi-1", "a\\b.zip"}},
      {"/data", "/data2/whi-1/a.zip", false, std::nullopt},
      {"/data", "/Data/whi-1/a.zip", false, std::nullopt},
      {"/data", "/data/whi-1/../whi-2/a.zip", false, std::nullopt},
      {"/data", "/data", false, std::nullopt},
      {"/data", "data/whi-1", false, std::nullopt},
      {"C:\\Data", "C:\\Data\\whi-1\\Sub\\A.unitypackage", true, Names{"whi-1", "Sub", "A.unitypackage"}},
      {"C:\\Data", "c:/Data/whi-1\\A.zip", true, Names{"whi-1", "A.zip"}},
      {"\\\\server\\share\\kiv", "//server/share/kiv/whi-1/A.zip", true, Names{"whi-1", "A.zip"}},
      {"\\\\?\\C:\\Data", "\\\\?\\C:\\Data\\whi-1\\A.zip", true, Names{"whi-1", "A.zip"}},
      {"C:\\Data", "C:\\Data\\whi-1\\..\\A.zip", true, std::nullopt},
      {"C:\\Data", "C:\\data\\whi-1\\A.zip", true, std::nullopt},
      {"C:\\Data", "D:\\Data\\whi-1\\A.zip", true, std::nullopt},
      {"C:\\Data", "C:\\Data\\whi-1\\A.zip:hidden", true, std::nullopt},
      {"\\\\?\\C:\\Data", "\\\\?\\C:\\Data\\whi-1\\.\\A.zip", true, std::nullopt},
      {"\\\\?\\C:\\Data", "\\\\?\\C:\\Data\\whi-1/A.zip", true, std::nullopt},
      {"\\\\?\\C:\\Data", "C:\\Data\\whi-1\\A.zip", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.path);
    EXPECT_EQ(lfs::names_below(c.folder, c.path, c.windows_rules), c.names);
  }
}

}  // namespace library_fs_reach_test
