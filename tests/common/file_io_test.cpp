#include "common/file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/environment.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "support/env_var.hpp"
#include "support/file_system_traits.hpp"
#include "support/fuse_view.hpp"
#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"

namespace kiv::common {
namespace file_io_test {
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// "é日": two bytes and three bytes of UTF-8, outside Latin-1.
const std::string kWideName = "\xc3\xa9\xe6\x97\xa5.txt";

std::vector<DirectoryEntry> sorted_listing(const fs::path& dir) {
  auto entries = list_directory(dir);
  EXPECT_TRUE(entries) << (entries ? "" : entries.error().message());
  if (!entries) return {};
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return *entries;
}

TEST(FileLayer, Utf8NamesRoundTripThroughTheSystem) {
  TempDir dir("kiv-file-io");
  const fs::path file = dir.path() / path_from_utf8(kWideName);
  // The same file as the standard library names it from UTF-8 text.
  EXPECT_EQ(file, dir.path() / fs::path(u8"\u00e9\u65e5.txt"));
  EXPECT_EQ(path_to_utf8(path_from_utf8(kWideName)), kWideName);
  EXPECT_TRUE(path_is_valid_utf8(file));

  ASSERT_TRUE(write_file_atomic(file, "content"));
  auto listed = sorted_listing(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, kWideName);
  EXPECT_EQ(listed[0].kind, FileKind::Regular);
  // A name the system hands out comes back as the same UTF-8 text.
  const fs::path found = fs::directory_iterator(dir.path())->path();
  EXPECT_EQ(path_to_utf8(found.filename()), kWideName);
  auto read = read_file_bounded(found, 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "content");
}

TEST(FileLayer, PublicationNeverReplacesAnExistingTarget) {
  TempDir dir("kiv-file-io");
  const fs::path source = dir.path() / "record.json.pending";
  const fs::path target = dir.path() / "record.json";
  write_text(source, "new");
  write_text(target, "old");

  auto refused = publish_no_replace(source, target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists) << refused.error().message();
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(read_text(source), "new");

  // A folder at the name is kept as well.
  const fs::path folder_target = dir.path() / "folder";
  fs::create_directory(folder_target);
  EXPECT_FALSE(publish_no_replace(source, folder_target));
  EXPECT_TRUE(fs::is_directory(folder_target));

  ASSERT_TRUE(remove_file(target));
  ASSERT_TRUE(publish_no_replace(source, target));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(source));

  // Replacing is the other operation: it takes the name whatever is there.
  write_text(source, "newer");
  ASSERT_TRUE(replace_file(source, target));
  EXPECT_EQ(read_text(target), "newer");
  EXPECT_FALSE(fs::exists(source));
}

TEST(FileLayer, OpeningAndRemovingDoNotFollowLinks) {
  TempDir dir("kiv-file-io");
  const fs::path real = dir.path() / "real.txt";
  const fs::path link = dir.path() / "link.txt";
  write_text(real, "secret");
  std::error_code ec;
  fs::create_symlink(real, link, ec);
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();

  auto refused = File::open(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::too_many_symbolic_link_levels);
  auto truncate = File::open(link, {.access = FileAccess::Write, .creation = FileCreation::CreateOrTruncate});
  EXPECT_FALSE(truncate);
  EXPECT_EQ(read_text(real), "secret");
  EXPECT_TRUE(File::open(link, {.follow_links = true}));

  EXPECT_EQ(link_info(link)->kind, FileKind::SymbolicLink);
  EXPECT_EQ(entry_attributes(link)->kind, FileKind::SymbolicLink);
  EXPECT_EQ(file_info(link)->kind, FileKind::Regular);
  auto listed = sorted_listing(dir.path());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].kind, FileKind::SymbolicLink);

  ASSERT_TRUE(remove_file(link));
  EXPECT_EQ(read_text(real), "secret");
}

TEST(FileLayer, FilesReadWriteAndDescribeThemselves) {
  TempDir dir("kiv-file-io");
  const fs::path path = dir.path() / "data.bin";
  auto created = File::open(path, {.access = FileAccess::ReadWrite, .creation = FileCreation::CreateNew});
  ASSERT_TRUE(created) << created.error().message();
  File file = std::move(created).value();
  ASSERT_TRUE(file.write_all("0123456789"));
  ASSERT_TRUE(file.sync());
  constexpr std::int64_t kModified = 1'600'000'000'123'456'700;
  ASSERT_TRUE(file.set_modified(kModified));

  char piece[4] = {};
  ASSERT_TRUE(file.read_exact_at(3, piece, 4));
  EXPECT_EQ(std::string(piece, 4), "3456");
  auto short_read = file.read_exact_at(8, piece, 4);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error(), std::errc::io_error);

  auto info = file.info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, FileKind::Regular);
  EXPECT_EQ(info->size, 10u);
  EXPECT_EQ(info->modified_ns, kModified);
  ASSERT_TRUE(file.resize(4));
  EXPECT_EQ(file.info()->size, 4u);
  ASSERT_TRUE(file.close());

  auto again = File::open(path, {.access = FileAccess::Write, .creation = FileCreation::CreateNew});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(file_info(dir.path())->kind, FileKind::Directory);
  // Read without opening the entry, the same facts.
  auto attributes = entry_attributes(path);
  ASSERT_TRUE(attributes) << attributes.error().message();
  EXPECT_EQ(attributes->kind, FileKind::Regular);
  EXPECT_EQ(attributes->size, 4u);
  EXPECT_EQ(attributes->modified_ns, link_info(path)->modified_ns);
  EXPECT_EQ(entry_attributes(dir.path())->kind, FileKind::Directory);
  EXPECT_EQ(entry_attributes(dir.path())->modified_ns, link_info(dir.path())->modified_ns);
}

// What `link_info` reads of a file and of a folder is what a handle held
// on them reports (on Windows it reads them by path, without opening them).
TEST(FileLayer, LinkInfoTellsWhatAnOpenEntryTells) {
  TempDir dir("kiv-file-io");
  const fs::path file = dir.path() / path_from_utf8(kWideName);
  write_text(file, "0123456789");
  const fs::path folder = dir.path() / "folder";
  ASSERT_TRUE(make_directory(folder, 0700));
  for (const fs::path& path : {file, folder}) {
    SCOPED_TRACE(path_to_utf8(path));
    auto opened = File::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    auto held = opened->info();
    auto read = link_info(path);
    ASSERT_TRUE(held) << held.error().message();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->kind, held->kind);
    EXPECT_EQ(read->size, held->size);
    EXPECT_EQ(read->modified_ns, held->modified_ns);
    EXPECT_EQ(read->created_ns, held->created_ns);
    EXPECT_EQ(read->mode, held->mode);
  }
}

// `link_info_of_text` answers as `link_info` of the path its text names,
// for every spelling a stored path may take: on Windows the plain file,
// folder and missing entry are read from the text itself, and every other
// text (a share or verbatim prefix, a device or stream name, a path past
// the length that takes a prefix, text that is not UTF-8) through the path.
TEST(FileLayer, LinkInfoOfTextAnswersAsLinkInfoOfItsPath) {
  TempDir dir("kiv-file-io");
  const fs::path file = dir.path() / path_from_utf8(kWideName);
  write_text(file, "0123456789");
  const fs::path folder = dir.path() / "folder";
  ASSERT_TRUE(make_directory(folder, 0700));
  fs::path deep = folder;
  for (int i = 0; i < 6; ++i) {
    deep /= std::string(50, static_cast<char>('a' + i));
    ASSERT_TRUE(make_directory(deep, 0700));
  }
  auto long_file = File::open(deep / "long.bin", {.access = FileAccess::Write, .creation = FileCreation::CreateNew});
  ASSERT_TRUE(long_file) << long_file.error().message();
  ASSERT_TRUE(long_file->write_all("abc"));
  ASSERT_TRUE(long_file->close());

  const std::string base = path_to_utf8(dir.path());
  const char sep = native_paths_are_windows() ? '\\' : '/';
  std::vector<std::string> texts = {
      path_to_utf8(file),
      path_to_utf8(folder),
      path_to_utf8(folder) + sep,
      base + sep + "missing",
      base + sep + "missing" + sep + "child",
      path_to_utf8(file) + sep + "child",
      base + "/folder",
      path_to_utf8(deep / "long.bin"),
      path_to_utf8(file) + ":stream",
      base + sep + "NUL",
      base + sep + "bad\xff.txt",
      "",
  };
  if (native_paths_are_windows()) texts.push_back("\\\\?\\" + path_to_utf8(file));
  if (test_support::can_make_symlinks()) {
    ASSERT_TRUE(test_support::make_symlink(file, dir.path() / "link"));
    texts.push_back(base + sep + "link");
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto by_text = link_info_of_text(text);
    auto by_path = link_info(path_from_utf8(text));
    ASSERT_EQ(by_text.has_value(), by_path.has_value());
    if (!by_path) {
      EXPECT_EQ(by_text.error(), by_path.error());
      continue;
    }
    EXPECT_EQ(by_text->kind, by_path->kind);
    EXPECT_EQ(by_text->size, by_path->size);
    EXPECT_EQ(by_text->modified_ns, by_path->modified_ns);
    EXPECT_EQ(by_text->created_ns, by_path->created_ns);
    EXPECT_EQ(by_text->mode, by_path->mode);
  }
  EXPECT_EQ(link_info_of_text(path_to_utf8(deep / "long.bin"))->size, 3u);
  EXPECT_EQ(link_info_of_text(path_to_utf8(file))->size, 10u);
}

TEST(FileLayer, ErrorsCompareAsPortableConditions) {
  TempDir dir("kiv-file-io");
  const fs::path missing = dir.path() / "missing";
  auto info = link_info(missing);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), std::errc::no_such_file_or_directory);
  for (const fs::path& gone : {missing, missing / "child"}) {
    auto attributes = entry_attributes(gone);
    ASSERT_FALSE(attributes) << gone;
    const int code = portable_errno(attributes.error());
    EXPECT_TRUE(code == ENOENT || code == ENOTDIR) << gone << ": " << code;
  }
  EXPECT_EQ(portable_errno(info.error()), static_cast<int>(std::errc::no_such_file_or_directory));
  // The text is the system's own: Windows names its error, never the errno
  // value it maps onto.
  if (native_paths_are_windows()) {
    EXPECT_NE(error_text(info.error()), "No such file or directory");
    EXPECT_TRUE(os_error_text(info.error()).ends_with(" (os error 2)")) << os_error_text(info.error());
  } else {
    EXPECT_EQ(error_text(info.error()), "No such file or directory");
    EXPECT_EQ(os_error_text(info.error()), "No such file or directory (os error 2)");
  }

  const fs::path file = dir.path() / "file";
  write_text(file, "x");
  auto listed = list_directory(file);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), std::errc::not_a_directory);
  ASSERT_TRUE(make_directory(dir.path() / "sub"));
  auto twice = make_directory(dir.path() / "sub");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), std::errc::file_exists);
  EXPECT_FALSE(remove_file(dir.path() / "sub"));
  ASSERT_TRUE(remove_empty_directory(dir.path() / "sub"));
}

TEST(FileLayer, ErrorTextsNameEveryCondition) {
  // The Windows C runtime has no text of its own for the values from 100 on
  // (EMSGSIZE is 115 there): they read as on Linux, never "Unknown error".
  const std::vector<std::pair<std::errc, std::string>> cases = {
      {std::errc::no_such_file_or_directory, "No such file or directory"},
      {std::errc::message_size, "Message too long"},
      {std::errc::timed_out, "Connection timed out"},
      {std::errc::too_many_symbolic_link_levels, "Too many levels of symbolic links"},
  };
  for (const auto& [condition, text] : cases) {
    EXPECT_EQ(errno_text(static_cast<int>(condition)), text);
    EXPECT_EQ(error_text(std::make_error_code(condition)), text);
    EXPECT_EQ(os_error_text(std::make_error_code(condition)),
              text + " (os error " + std::to_string(static_cast<int>(condition)) + ")");
  }
  if (native_paths_are_windows()) {
    // A Windows error keeps its own message and number: ERROR_MORE_DATA
    // (234), which maps onto EMSGSIZE, says more data is available.
    const std::error_code more_data(234, std::system_category());
    EXPECT_EQ(more_data, std::errc::message_size);
    const std::string text = error_text(more_data);
    EXPECT_NE(text.find("ore data"), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with("\n") || text.ends_with(" ")) << text;
    EXPECT_EQ(os_error_text(more_data), text + " (os error 234)");
  }
}

// A folder of 333 characters lists and walks its own entries: the C
// runtime's folder listing of the Windows build cut such a folder's search
// pattern at MAX_PATH and listed the working folder instead.
TEST(FileLayer, AFolderPastMaxPathListsItsOwnEntries) {
  TempDir dir("kiv-file-io");
  fs::path deep = dir.path();
  std::string relative;
  while (deep.native().size() < 333) {
    const std::size_t remaining = 333 - deep.native().size();
    const std::string name(remaining > 81 ? 40 : remaining - 1, 'd');
    deep /= name;
    relative += (relative.empty() ? "" : "/") + name;
    ASSERT_TRUE(make_directory(deep)) << deep.native().size();
  }
  ASSERT_EQ(deep.native().size(), 333u);
  ASSERT_TRUE(write_new_file(deep / "own.txt", "own"));
  ASSERT_TRUE(make_directory(deep / "sub"));
  ASSERT_TRUE(write_new_file(deep / "sub" / "inner.txt", "inner"));

  const std::vector<DirectoryEntry> listed = sorted_listing(deep);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "own.txt");
  EXPECT_EQ(listed[0].kind, FileKind::Regular);
  EXPECT_EQ(listed[1].name, "sub");
  EXPECT_EQ(listed[1].kind, FileKind::Directory);

  std::vector<std::string> files;
  auto walked = walk_directory(dir.path(), [&](const WalkedEntry& entry) {
    if (entry.kind == FileKind::Regular) files.push_back(entry.relative);
    return true;
  });
  ASSERT_TRUE(walked) << walked.error().error.message();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{relative + "/own.txt", relative + "/sub/inner.txt"}));

  ASSERT_TRUE(remove_directory_contents(dir.path()));
}

TEST(FileLayer, WalksEnterFoldersButNeverLinksAndStopWhenAsked) {
  TempDir dir("kiv-file-io");
  write_text(dir.path() / "a" / "b" / "c.txt", "c");
  write_text(dir.path() / "top.txt", "t");
  std::error_code ec;
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "link", ec);
  const bool linked = !ec;

  std::vector<std::string> seen;
  ASSERT_TRUE(walk_directory(dir.path(), [&](const WalkedEntry& entry) {
    seen.push_back(entry.relative);
    EXPECT_EQ(entry.path, dir.path() / path_from_utf8(entry.relative));
    if (entry.relative == "link") { EXPECT_EQ(entry.kind, FileKind::SymbolicLink); }
    return true;
  }));
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected = {"a", "a/b", "a/b/c.txt", "top.txt"};
  if (linked) expected.insert(expected.begin() + 3, "link");
  EXPECT_EQ(seen, expected);

  int visits = 0;
  ASSERT_TRUE(walk_directory(dir.path(), [&](const WalkedEntry&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);

  auto missing = walk_directory(dir.path() / "missing", [](const WalkedEntry&) { return true; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().path, dir.path() / "missing");
}

TEST(FileLayer, ReadOnlyEntriesAreRemovedAsOnPosix) {
  TempDir dir("kiv-file-io");
  const fs::path file = dir.path() / "locked.txt";
  write_text(file, "x");
  ASSERT_TRUE(set_mode(file, 0400));
  EXPECT_EQ(link_info(file)->mode & 0222, 0u);
  ASSERT_TRUE(remove_file(file));
  EXPECT_FALSE(fs::exists(file));
}

TEST(FileLayer, OpenFoldersListUpToABoundAndFollowALinkOnlyWhenAsked) {
  TempDir dir("kiv-file-io");
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  write_text(folder / "a.txt", "a");
  write_text(folder / path_from_utf8(kWideName), "b");
  fs::create_directory(folder / "sub");

  auto opened = Directory::open(folder);
  ASSERT_TRUE(opened) << opened.error().message();
  auto listed = opened->list(3);
  ASSERT_TRUE(listed) << listed.error().message();
  std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "a.txt");
  EXPECT_EQ((*listed)[0].kind, FileKind::Regular);
  EXPECT_EQ((*listed)[1].name, "sub");
  EXPECT_EQ((*listed)[1].kind, FileKind::Directory);
  EXPECT_EQ((*listed)[2].name, kWideName);
  auto too_many = opened->list(2);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), std::errc::value_too_large);
  // Each listing reads the folder from its start.
  EXPECT_EQ(opened->list(3)->size(), 3u);
  auto empty = Directory::open(folder / "sub");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->list(0)->empty());

  const fs::path link = dir.path() / "link";
  std::error_code ec;
  fs::create_directory_symlink(folder, link, ec);
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
  EXPECT_FALSE(Directory::open(link));
  auto followed = Directory::open(link, true);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->child_info("a.txt")->kind, FileKind::Regular);
  EXPECT_EQ(followed->list(3)->size(), 3u);
}

// A removal relative to an open folder removes the file it was given the
// identity of, and leaves another file put in its place; a read-only file
// goes, a folder does not, and a link goes as the link.
TEST(FileLayer, RemovingAChildChecksItIsStillTheSameFile) {
  TempDir dir("kiv-file-io");
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  write_text(folder / "kept.txt", "first");
  auto opened = Directory::open(folder);
  ASSERT_TRUE(opened) << opened.error().message();
  // The identity of the file opened, read through its handle.
  const auto identity_of = [&](const char* name) -> std::optional<FileIdentity> {
    auto file = opened->open_child_file(name);
    if (!file) return std::nullopt;
    auto identity = handle_identity(file->native_handle());
    if (!identity) return std::nullopt;
    return *identity;
  };
  const auto first = identity_of("kept.txt");
  ASSERT_TRUE(first);
  // Another file moved into the name meanwhile.
  write_text(folder / "new.txt", "second");
  fs::rename(folder / "new.txt", folder / "kept.txt");
  auto refused = opened->remove_child_file("kept.txt", *first);
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_FALSE(*refused);
  EXPECT_EQ(read_text(folder / "kept.txt"), "second");

  const auto second = identity_of("kept.txt");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  ASSERT_TRUE(set_mode(folder / "kept.txt", 0400));
  auto removed = opened->remove_child_file("kept.txt", *second);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(folder / "kept.txt"));
  auto missing = opened->remove_child_file("kept.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  fs::create_directory(folder / "sub");
  auto folder_refused = opened->remove_child_file("sub");
  ASSERT_FALSE(folder_refused);
  EXPECT_EQ(folder_refused.error(), std::errc::is_a_directory);
  EXPECT_FALSE(opened->remove_child_file("../folder"));

  write_text(dir.path() / "target.txt", "target");
  std::error_code ec;
  fs::create_symlink(dir.path() / "target.txt", folder / "link", ec);
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
  auto link_removed = opened->remove_child_file("link");
  ASSERT_TRUE(link_removed) << link_removed.error().message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
  EXPECT_EQ(read_text(dir.path() / "target.txt"), "target");
}

// An entry's identity read by path is the one its open handle reports; a
// second name of a file (a hard link) has the same, a link is described as
// itself, another file with the same bytes has another.
TEST(FileLayer, EntryIdentityTellsAFileUnderAnyName) {
  TempDir dir("kiv-file-io");
  const fs::path file = dir.path() / path_from_utf8(kWideName);
  write_text(file, "0123456789");
  const fs::path folder = dir.path() / "folder";
  ASSERT_TRUE(make_directory(folder, 0700));
  for (const fs::path& path : {file, folder}) {
    SCOPED_TRACE(path_to_utf8(path));
    auto opened = File::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    auto held = handle_identity(opened->native_handle());
    auto read = entry_identity(path);
    ASSERT_TRUE(held) << held.error().message();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->identity, *held);
    EXPECT_EQ(read->kind, path == file ? FileKind::Regular : FileKind::Directory);
  }
  EXPECT_EQ(entry_identity(file)->size, 10u);
  write_text(dir.path() / "same bytes", "0123456789");
  EXPECT_NE(entry_identity(dir.path() / "same bytes")->identity, entry_identity(file)->identity);
  auto missing = entry_identity(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  std::error_code ec;
  fs::create_hard_link(file, folder / "second name", ec);
  if (ec) GTEST_SKIP() << "hard links cannot be made here: " << ec.message();
  EXPECT_EQ(entry_identity(folder / "second name")->identity, entry_identity(file)->identity);
  if (!test_support::make_symlink(file, dir.path() / "link")) GTEST_SKIP() << "symbolic links cannot be made here";
  auto link = entry_identity(dir.path() / "link");
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_EQ(link->kind, FileKind::SymbolicLink);
  EXPECT_NE(link->identity, entry_identity(file)->identity);
}

// An entry's origin: the same file (under any name, after a write or a
// change of mode) is the same, or unproven where no birth time is kept; a
// file put in place under the name is another; under Wine (file ids made
// from inode numbers, its last write for a creation time) nothing is
// proven by a birth time.
TEST(FileLayer, EntryFactsTellAFileFromOneThatTookItsName) {
  TempDir dir("kiv-file-io");
  const fs::path file = dir.path() / path_from_utf8(kWideName);
  write_text(file, "0123456789");
  auto first = entry_facts(file);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->kind, FileKind::Regular);
  EXPECT_EQ(first->size, 10u);
  if (test_support::running_under_wine()) {
    EXPECT_FALSE(first->origin.born_ns);
  }
  const SameFile same = first->origin.born_ns ? SameFile::Yes : SameFile::Unproven;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    auto opened = File::open(file, {.access = FileAccess::Write});
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->write_all_at(10, "more"));
  }
  ASSERT_TRUE(set_mode(file, 0400));
  auto written = entry_facts(file);
  ASSERT_TRUE(written);
  EXPECT_EQ(same_origin(first->origin, written->origin), same);
  EXPECT_NE(written->modified_ns, first->modified_ns);
  ASSERT_TRUE(set_mode(file, 0600));

  // Another file renamed over the name; and a birth time that differs
  // under the same identity (the number handed out again).
  write_text(dir.path() / "other", "0123456789");
  ASSERT_TRUE(replace_file(dir.path() / "other", file));
  auto other = entry_facts(file);
  ASSERT_TRUE(other);
  EXPECT_EQ(same_origin(first->origin, other->origin), SameFile::No);
  FileOrigin reborn = first->origin;
  reborn.born_ns = first->origin.born_ns.value_or(0) + 1;
  EXPECT_EQ(same_origin(first->origin, reborn), first->origin.born_ns ? SameFile::No : SameFile::Unproven);
  EXPECT_FALSE(entry_facts(dir.path() / "missing"));
}

// A removal given the size and change time the file had when it was opened
// leaves it once it was written in place or its record changed (same
// identity), and removes it while it is as it was.
TEST(FileLayer, RemovingAnExpectedFileComparesItsSizeAndChangeTime) {
  TempDir dir("kiv-file-io");
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  const fs::path path = folder / "f.txt";
  auto opened = Directory::open(folder);
  ASSERT_TRUE(opened) << opened.error().message();
  // What a deletion takes from the open file before it reads it.
  const auto expected_now = [&]() -> std::optional<ExpectedFile> {
    auto file = opened->open_child_file("f.txt");
    if (!file) return std::nullopt;
    auto info = file->info();
    auto identity = handle_identity(file->native_handle());
    if (!info || !identity || !info->changed_ns) return std::nullopt;
    return ExpectedFile{*identity, info->size, info->changed_ns};
  };
  // The file system's clock moves in steps of a few milliseconds: waits until
  // a change made now gets a later change time than `before`.
  const auto after_a_step = [&](std::int64_t before) {
    const fs::path probe = dir.path() / "probe";
    for (int i = 0; i < 2000; ++i) {
      write_text(probe, std::to_string(i));
      if (auto file = File::open(probe)) {
        auto info = file->info();
        if (info && info->changed_ns && *info->changed_ns > before) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the change time did not move";
  };
  struct Case {
    const char* label;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"rewritten in place, same size", [&] { write_text(path, "FIRST"); }},
      {"grown", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << " and more"; }},
      {"made read-only", [&] { ASSERT_TRUE(set_mode(path, 0400)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)set_mode(path, 0600);
    write_text(path, "first");
    const auto expected = expected_now();
    ASSERT_TRUE(expected);
    after_a_step(*expected->changed_ns);
    c.change();
    auto removed = opened->remove_child_file("f.txt", *expected);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(*removed);
    EXPECT_TRUE(fs::exists(path));
  }
  (void)set_mode(path, 0600);
  const auto unchanged = expected_now();
  ASSERT_TRUE(unchanged);
  auto removed = opened->remove_child_file("f.txt", *unchanged);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(path));
  // The folder's own identity is that of its handle.
  auto folder_identity = opened->identity();
  ASSERT_TRUE(folder_identity);
  EXPECT_EQ(*folder_identity, *handle_identity(opened->native_handle()));
}

// On a FUSE file system (a bindfs view), where a file published without
// replacing gets its name by a hard link and the unlink of its temporary
// name, and the kernel keeps the attributes the link answered: the change
// time an open file gives before it is read is compared with the one the
// entry has when it is removed, both as the file system holds them. A file
// that nothing wrote since is removed; one written in place with the same
// bytes is kept.
TEST(FileLayer, OnFuseAnExpectedFileIsComparedAsTheFileSystemHoldsIt) {
  TempDir dir("kiv-file-io");
  const fs::path backing = dir.path() / "backing";
  fs::create_directories(backing);
  const test_support::FuseView view(backing, dir.path() / "view");
  if (!view.mounted()) GTEST_SKIP() << view.why_not();
  auto folder = Directory::open(dir.path() / "view");
  ASSERT_TRUE(folder) << folder.error().message();
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "written in place after it was read" : "unchanged since it was read");
    const fs::path temp = dir.path() / "view" / ".f.partial";
    write_text(temp, "the file's bytes");
    ASSERT_TRUE(publish_no_replace(temp, dir.path() / "view" / "f"));
    // What a deletion takes of the open file, then its read (the hash).
    auto file = folder->open_child_file("f");
    ASSERT_TRUE(file) << file.error().message();
    auto info = file->info();
    auto identity = handle_identity(file->native_handle());
    ASSERT_TRUE(info && identity && info->changed_ns);
    const ExpectedFile expected{*identity, info->size, info->changed_ns};
    char buffer[64];
    while (file->read(buffer, sizeof buffer).value_or(0) > 0) {
    }
    ASSERT_TRUE(file->close());
    if (written) {
      // Until the file system's clock shows a later change time.
      for (int i = 0; i < 2000; ++i) {
        std::ofstream(dir.path() / "view" / "f", std::ios::binary | std::ios::trunc) << "the file's bytes";
        auto now = folder->child_info("f");
        if (now && now->changed_ns && *now->changed_ns != *expected.changed_ns) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    auto removed = folder->remove_child_file("f", expected);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->removed, !written);
    EXPECT_EQ(fs::exists(backing / "f"), written);
    std::error_code ignored;
    fs::remove(backing / "f", ignored);
  }
}

// The rule that tells a mount point, on made-up facts: another device, or
// another mount id where both are known (a bind mount keeps the device id).
// The tests with real mounts are in folder_removal_mount_test.cpp (POSIX,
// where a mount namespace can be made).
TEST(FileLayer, MountFactsTellAnotherMount) {
  struct Row {
    MountFacts folder;
    MountFacts entry;
    bool another;
  };
  const Row rows[] = {
      {{1, 10}, {1, 10}, false},
      {{1, 10}, {2, 10}, true},                    // another file system
      {{1, 10}, {1, 11}, true},                    // a bind mount of the same one
      {{1, std::nullopt}, {1, 11}, false},         // no mount id to compare: the device alone
      {{1, std::nullopt}, {2, std::nullopt}, true},
      {{1, std::nullopt}, {1, std::nullopt}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(on_another_mount(row.folder, row.entry), row.another);

  // A folder and the folders in it, on one mount; the removal of the tree
  // goes ahead.
  TempDir dir("kiv-file-io");
  write_text(dir.path() / "tree" / "sub" / "a.txt", "a");
  auto tree = Directory::open(dir.path() / "tree");
  ASSERT_TRUE(tree) << tree.error().message();
  auto sub = tree->open_child("sub");
  ASSERT_TRUE(sub) << sub.error().message();
  auto tree_mount = tree->mount();
  auto sub_mount = sub->mount();
  ASSERT_TRUE(tree_mount) << tree_mount.error().message();
  ASSERT_TRUE(sub_mount) << sub_mount.error().message();
  EXPECT_FALSE(on_another_mount(*tree_mount, *sub_mount));
  EXPECT_EQ(tree_mount->device, sub_mount->device);
  EXPECT_EQ(tree_mount->mount_id, sub_mount->mount_id);
  tree = Directory();
  sub = Directory();
  auto removed = remove_directory_contents(dir.path() / "tree");
  ASSERT_TRUE(removed) << removed.error().error.message();
  EXPECT_TRUE(list_directory(dir.path() / "tree")->empty());
}

TEST(FileLayer, BirthTimeWhereTheFileSystemKeepsOne) {
  TempDir dir("kiv-file-io");
  const auto ns_now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t before = ns_now();
  const fs::path file = dir.path() / "born.txt";
  write_text(file, "x");
  const std::int64_t after = ns_now();
  auto info = link_info(file);
  ASSERT_TRUE(info);
  if (!info->created_ns) GTEST_SKIP() << "the temporary folder's file system keeps no birth time";
  // File systems store times coarser than the clock (FAT: 2 s).
  constexpr std::int64_t kSlack = 5'000'000'000;
  EXPECT_GE(*info->created_ns, before - kSlack);
  EXPECT_LE(*info->created_ns, after + kSlack);
  EXPECT_EQ(file_info(file)->created_ns, info->created_ns);
  // A later change of the modification time leaves the birth time.
  auto opened = File::open(file, {.access = FileAccess::Write});
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->set_modified(*info->created_ns + 60'000'000'000));
  if (test_support::running_under_wine()) {
    GTEST_SKIP() << "Wine reports a file's modification time as its creation time";
  }
  EXPECT_EQ(opened->info()->created_ns, info->created_ns);
  EXPECT_EQ(file_info(file)->created_ns, info->created_ns);
}

TEST(FileLayer, EnvironmentValuesAreUtf8) {
  const std::string name = "KIV_FILE_IO_TEST_VALUE";
  const std::string value = "C:\\Users\\" + kWideName;
  test_support::set_env(name, value);
  EXPECT_EQ(environment_variable(name), value);
  auto entries = environment_entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), name + "=" + value), entries.end());
  test_support::unset_env(name);
  EXPECT_EQ(environment_variable(name), std::nullopt);
}

}  // namespace file_io_test
}  // namespace kiv::common
