/*
 * Runs atomic, write-once, in-place and copying writes, bounded and chunked reads, a tree flush
 * and path confinement against real files in a private temporary folder. The fixture's own stream
 * helpers set up and read back the files, so results do not rest on the functions under test.
 * Exact folder listings after a write show that no temporary stayed behind, after success and
 * failure alike. Checks that need links, mode bits or /proc are skipped where the system lacks
 * them; a skip ends the test at that point, so the checks that need no link come first where a
 * test has both.
 */
#include "common/fs_safe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "support/file_system_traits.hpp"
#include "support/missing_file_text.hpp"
#include "support/temp_dir.hpp"

namespace kiv::common {
namespace fs_safe_test {
namespace fs = std::filesystem;

class FsSafe : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::make_private_temp_dir("kiv-fs"); }
  // Cleans up with the error code overloads, so a failure here does not throw out of the test. The
  // owner's permissions come back on the top folder first, because entries cannot be removed from
  // a folder that is not writable and searchable.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  // Truncates an existing file in place, which keeps its mode, and follows links. Binary mode
  // keeps the bytes as given on Windows too. A failed open goes unreported and shows only when the
  // file is read back.
  static void write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // shows that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Checks the permission bits where files have them.
  static void expect_mode(const fs::path& p, unsigned mode) {
    if (test_support::kPosixFileModes) {
      EXPECT_EQ(test_support::file_mode(p), mode) << p;
    }
  }
  // Names in the folder, to see that no temporary is left.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(path_to_utf8(e.path().filename()));
    // Directory iteration has no set order, so the names are sorted; expected lists must be
    // written in sorted order too. Only the top level is listed, with folders and links by their
    // own names.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(FsSafe, AtomicWriteCreatesAndReplacesPrivately) {
  const fs::path target = dir_ / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(read(target), "first");
  expect_mode(target, 0600u);

  // The old file is given 0644 so that the 0600 expected after the loop can only come from the
  // replacement, not from a mode that was there all along.
  write(target, "old");
  ASSERT_TRUE(set_mode(target, 0644));
  // The content differs for each suffix, so a write that reports success without replacing
  // anything would leave the previous round's text and be noticed.
  for (const char* suffix : {".tmp", ".pending", ".partial"}) {
    auto r = write_file_atomic(target, std::string("second") + suffix, {.temp_suffix = suffix});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read(target), std::string("second") + suffix);
  }
  expect_mode(target, 0600u);
  EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
}

// A rewritten file of the user's keeps its permission bits exactly (bits a
// umask would take away included); a new one is private.
TEST_F(FsSafe, AtomicWriteCanKeepTheModeOfTheFileItReplaces) {
  if (!test_support::kPosixFileModes) GTEST_SKIP() << "Windows files carry no POSIX permission bits";
  const fs::path target = dir_ / "vpm-manifest.json";
  for (const bool unique : {false, true}) {
    const AtomicWriteOptions keep{.unique_temp_name = unique, .keep_target_mode = true};
    // With no target there is no mode to keep, so the first write of each round has to fall back
    // to 0600.
    fs::remove(target);
    ASSERT_TRUE(write_file_atomic(target, "new", keep));
    expect_mode(target, 0600u);
    // Under a umask of 022, a file created with 0666 ends up as 0644. Getting 0666 back therefore
    // needs the mode to be set explicitly after creation.
    for (const unsigned mode : {0644u, 0666u, 0640u}) {
      ASSERT_TRUE(set_mode(target, mode));
      auto r = write_file_atomic(target, "again", keep);
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(read(target), "again");
      expect_mode(target, mode);
    }
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"vpm-manifest.json"});
}

TEST_F(FsSafe, AtomicWriteCreatesPrivateParentsOnRequest) {
  const fs::path target = dir_ / "a" / "b" / "f.txt";
  // Without the option a missing parent is an error, and the message has to speak of a missing
  // folder, not a missing file.
  auto refused = write_file_atomic(target, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FsErrorKind::NotFound);
  EXPECT_NE(refused.error().message.find(test_support::missing_file_text(test_support::Missing::Folder)),
            std::string::npos)
      << refused.error().message;

  ASSERT_TRUE(write_file_atomic(target, "x", {.create_parent_directories = true}));
  EXPECT_EQ(read(target), "x");
  // Both levels were created by the call, and each must be private, not just the innermost.
  expect_mode(dir_ / "a", 0700u);
  expect_mode(dir_ / "a" / "b", 0700u);
}

TEST_F(FsSafe, FailedRenameLeavesTargetAndNoTemporary) {
  const fs::path target = dir_ / "busy";
  // A file cannot be renamed over a folder, so the replacement has to fail. The file inside shows
  // that the folder was not cleared to make room.
  fs::create_directory(target);
  write(target / "inside", "keep");
  auto r = write_file_atomic(target, "new", {.temp_suffix = ".partial"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().os_error, 0);
  EXPECT_NE(r.error().message.find("busy"), std::string::npos) << r.error().message;
  EXPECT_EQ(listing(), std::vector<std::string>{"busy"});
  EXPECT_EQ(read(target / "inside"), "keep");
}

TEST_F(FsSafe, StaleTemporaryOrPlantedLinkIsReplacedNotFollowed) {
  const fs::path target = dir_ / "data.json";
  const fs::path outside = dir_ / "outside.txt";
  write(outside, "untouched");
  // The link stands at the name the default options are expected to use. If the write used another
  // name, the link would still appear in the final listing; if it followed the link, outside.txt
  // would hold the new text.
  if (!test_support::make_symlink(outside, temp_sibling_path(target, ".tmp"))) GTEST_SKIP() << test_support::kNoSymlinks;
  ASSERT_TRUE(write_file_atomic(target, "fresh"));
  EXPECT_EQ(read(target), "fresh");
  EXPECT_EQ(read(outside), "untouched");
  EXPECT_EQ(listing(), (std::vector<std::string>{"data.json", "outside.txt"}));
}

TEST_F(FsSafe, AtomicWriteCanUseAFixedTemporaryName) {
  const fs::path target = dir_ / "state.json";
  AtomicWriteOptions options;
  options.temp_suffix = ".tmp";
  options.temp_replaces_extension = true;
  // The suffix takes the place of the extension: state.json gives state.tmp, not state.json.tmp.
  EXPECT_EQ(temp_sibling_path(target, options), dir_ / "state.tmp");
  write(dir_ / "state.tmp", "stale");
  ASSERT_TRUE(write_file_atomic(target, "new", options));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(listing(), (std::vector<std::string>{"state.json"}));
  // A target whose name would be its own temporary is refused.
  options.temp_suffix = ".json";
  // Replacing .json with .json gives state.json again, so the temporary would be the target
  // itself.
  EXPECT_FALSE(write_file_atomic(target, "x", options));
  EXPECT_EQ(read(target), "new");
}

TEST_F(FsSafe, UniqueTemporaryNamesKeepConcurrentWritersApart) {
  const fs::path target = dir_ / "shared.json";
  AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  options.unique_temp_name = true;
  // The fixed name belongs to nobody here: it is neither used nor removed.
  write(dir_ / "shared.pending", "someone else's");
  std::vector<std::string> contents;
  // Each writer's content is 20000 copies of one letter. A file that mixes two writers or is cut
  // short equals none of the four, so the search after the joins finds torn writes.
  for (char c : std::string("abcd")) contents.push_back(std::string(20000, c));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const std::string& content : contents) {
    // The content is copied into the thread, while target, options and the counter are shared by
    // reference; the joins below must come before any of them goes out of scope. Four writers with
    // 25 rounds each make 100 replacements of one file.
    writers.emplace_back([&, content] {
      for (int i = 0; i < 25; ++i) {
        if (!write_file_atomic(target, content, options)) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(std::find(contents.begin(), contents.end(), read(target)), contents.end());
  EXPECT_EQ(read(dir_ / "shared.pending"), "someone else's");
  EXPECT_EQ(listing(), (std::vector<std::string>{"shared.json", "shared.pending"}));

  // A failed rename removes this write's own temporary file.
  const fs::path busy = dir_ / "busy.json";
  fs::create_directory(busy);
  EXPECT_FALSE(write_file_atomic(busy, "x", options));
  EXPECT_EQ(listing(), (std::vector<std::string>{"busy.json", "shared.json", "shared.pending"}));
}

TEST_F(FsSafe, WriteOnceNeverReplacesAndClearsItsTemporary) {
  const fs::path target = dir_ / "sub" / "r1.json";
  const fs::path temp = dir_ / "sub" / ".r1.tmp";
  EXPECT_FALSE(write_file_once(target, temp, "first"));  // no parent without the option
  // The last argument asks for the missing parent folder, which made the call before it fail.
  ASSERT_TRUE(write_file_once(target, temp, "first", true));
  EXPECT_EQ(read(target), "first");
  expect_mode(target, 0600u);
  EXPECT_FALSE(fs::exists(temp));

  // The refusal must still clear the temporary, or a later write with the same name would meet a
  // leftover.
  auto again = write_file_once(target, temp, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, FsErrorKind::AlreadyExists);
  EXPECT_EQ(read(target), "first");
  EXPECT_FALSE(fs::exists(temp));

  // The temporary must be a sibling of the target.
  EXPECT_FALSE(write_file_once(dir_ / "r3.json", dir_ / "sub" / ".r3.tmp", "x"));

  // A temporary left by a cut-short write (here a planted link) is removed,
  // not followed.
  const fs::path outside = dir_ / "outside.txt";
  write(outside, "untouched");
  if (!test_support::make_symlink(outside, dir_ / "sub" / ".r2.tmp")) GTEST_SKIP() << test_support::kNoSymlinks;
  ASSERT_TRUE(write_file_once(dir_ / "sub" / "r2.json", dir_ / "sub" / ".r2.tmp", "two"));
  EXPECT_EQ(read(dir_ / "sub" / "r2.json"), "two");
  EXPECT_EQ(read(outside), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir_ / "sub" / ".r2.tmp"));
}

TEST_F(FsSafe, CopyReplacesOrCreatesTheTargetAndLeavesNoTemporary) {
  const fs::path source = dir_ / "source.bin";
  // The explicit length of 9 keeps the zero byte inside the text; without it the string would end
  // after "new". The source is 200009 bytes in all.
  const std::string bytes = std::string("new\0bytes", 9) + std::string(200000, 'x');
  write(source, bytes);
  ASSERT_TRUE(set_mode(source, 0644));

  const fs::path present = dir_ / "present.bin";
  write(present, "other, older bytes");
  auto replaced = copy_file_replacing(source, present);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(read(present), bytes);
  // The copy is expected to have the mode set on the source, unlike the atomic writes above, which
  // default to 0600.
  expect_mode(present, 0644u);

  const fs::path missing = dir_ / "missing.bin";
  auto created = copy_file_replacing(source, missing);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(read(missing), bytes);

  // A source that cannot be opened must leave the existing target as it was.
  auto refused = copy_file_replacing(dir_ / "absent.bin", present);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FsErrorKind::NotFound);
  EXPECT_EQ(read(present), bytes);
  EXPECT_EQ(listing(), (std::vector<std::string>{"missing.bin", "present.bin", "source.bin"}));
}

TEST_F(FsSafe, InPlaceWriteTruncatesCreatesPrivatelyAndRefusesLinks) {
  const fs::path target = dir_ / "cache.json";
  ASSERT_TRUE(write_file_in_place(target, "a longer first content"));
  expect_mode(target, 0600u);
  // The second content is shorter on purpose: without truncation the file would read "shortger
  // first content".
  ASSERT_TRUE(write_file_in_place(target, "short"));
  EXPECT_EQ(read(target), "short");
  EXPECT_FALSE(write_file_in_place(dir_ / "missing" / "x.json", "x"));
  if (!test_support::make_symlink(target, dir_ / "link.json")) GTEST_SKIP() << test_support::kNoSymlinks;
  // The link points to a file in the same folder, so it is refused for being a link, wherever it
  // leads. The target must not be written through it.
  auto r = write_file_in_place(dir_ / "link.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FsErrorKind::SymbolicLink);
  EXPECT_EQ(read(target), "short");
}

TEST_F(FsSafe, AtomicWriteRefusesBadSuffix) {
  // In turn: empty, a lone dot, no leading dot, a separator after the dot, and a separator before
  // it. The empty listing afterwards shows that each was refused before a file was made.
  for (const char* suffix : {"", ".", "tmp", "./x", "/.tmp"}) {
    auto r = write_file_atomic(dir_ / "f", "x", {.temp_suffix = suffix});
    ASSERT_FALSE(r) << suffix;
    EXPECT_EQ(r.error().kind, FsErrorKind::InvalidPath);
  }
  EXPECT_TRUE(listing().empty());
}

TEST_F(FsSafe, WrittenTreeIsFlushedOnceOrTheFailureReported) {
  fs::create_directories(dir_ / "a" / "b");
  write(dir_ / "a" / "b" / "f.bin", "content");
  write(dir_ / "g.bin", "more");
  auto folder = Directory::open(dir_);
  ASSERT_TRUE(folder);
  // Files and folders are named relative to the opened folder, and every level of folder is listed
  // itself: "a" as well as "a/b".
  auto flushed = sync_written_tree(*folder, {"a/b/f.bin", "g.bin"}, {"a", "a/b"});
  EXPECT_TRUE(flushed) << flushed.error().message();
  // A folder that is not open: the flush fails and says why.
  EXPECT_FALSE(sync_written_tree(Directory(), {"g.bin"}, {}));
}

TEST_F(FsSafe, BoundedReadRefusesWhatItMustNotRead) {
  write(dir_ / "ten", "0123456789");
  fs::create_directory(dir_ / "folder");
  // Links and named pipes are checked where the system can make them.
  const bool link = test_support::make_symlink(dir_ / "ten", dir_ / "link");
  const bool fifo = test_support::make_fifo(dir_ / "fifo");

  // The limit is inclusive: ten bytes pass with a limit of 10, and the first row of the table
  // below refuses the same file at 9.
  auto exact = read_file_bounded(dir_ / "ten", 10);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(*exact, "0123456789");
  auto empty_file = dir_ / "empty";
  write(empty_file, "");
  EXPECT_EQ(read_file_bounded(empty_file, 0).value(), "");

  // Held in a named string because the table keeps a bare pointer into it, which has to stay valid
  // through the loop.
  const std::string missing = test_support::missing_file_text();
  struct Case {
    const char* name;
    std::uint64_t cap;
    FsErrorKind kind;
    const char* message_part;
  };
  const Case cases[] = {
      {"ten", 9, FsErrorKind::TooLarge, "exceed the limit of 9 bytes"},
      {"folder", 100, FsErrorKind::NotRegularFile, "is a directory"},
      {"link", 100, FsErrorKind::SymbolicLink, "symbolic link"},
      {"fifo", 100, FsErrorKind::NotRegularFile, "not a regular file"},
      {"missing", 100, FsErrorKind::NotFound, missing.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Where a link or pipe could not be made the name does not exist, and the row would get
    // NotFound instead of its own kind.
    if ((c.name == std::string("link") && !link) || (c.name == std::string("fifo") && !fifo)) continue;
    // The pipe has no writer, so an ordinary blocking open for reading would hang here; the
    // refusal has to come without waiting for one.
    auto r = read_file_bounded(dir_ / c.name, c.cap);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find(c.name), std::string::npos) << r.error().message;
  }
}

// The read is sized by the file's size at the open; a file holding more than
// that (as if it grew meanwhile) is still read whole, and the limit holds.
TEST_F(FsSafe, BoundedReadTakesMoreThanTheSizeSaidAndKeepsItsLimit) {
  // A /proc file says it has no bytes and holds a page or more.
  const fs::path grows = "/proc/self/status";
  if (!fs::exists(grows)) GTEST_SKIP() << "needs a /proc file system (its files hold more than their size says)";
  auto whole = read_file_bounded(grows, 1 << 20);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_TRUE(whole->starts_with("Name:")) << *whole;
  EXPECT_NE(whole->find("\nPid:"), std::string::npos);
  // The size given at the open is 0, which is within 64, so only the count kept while reading can
  // refuse this file. Its message therefore says "grew beyond", where a file already too large at
  // the open gets "exceed the limit".
  auto capped = read_file_bounded(grows, 64);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, FsErrorKind::TooLarge);
  EXPECT_NE(capped.error().message.find("grew beyond the limit of 64 bytes"), std::string::npos)
      << capped.error().message;
}

TEST_F(FsSafe, ChunkedReadHandsOverEveryByteInBoundedPieces) {
  std::string content(1000, 'x');
  // The letters repeat every 26 bytes, which does not divide the chunk size of 64, so a chunk
  // lost, repeated or out of order changes the text. At 1000 bytes at least 16 chunks are needed.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  write(dir_ / "f", content);
  std::string seen;
  std::size_t largest = 0;
  auto r = read_file_chunks(dir_ / "f", 1000, 64, [&](std::string_view chunk) {
    seen += chunk;
    largest = std::max(largest, chunk.size());
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 1000u);
  EXPECT_EQ(seen, content);
  EXPECT_LE(largest, 64u);
  EXPECT_EQ(read_file_chunks(dir_ / "f", 999, 64, [](std::string_view) {}).error().kind,
            FsErrorKind::TooLarge);
}

TEST_F(FsSafe, ConfineRefusesEscapes) {
  struct Case {
    std::string input;
    FsErrorKind kind;
  };
  // Backslash, drive and server forms are refused on every system, not just on Windows. "a/.." is
  // refused although it would only lead back to the root, while a plain "." is accepted in the
  // next test. The explicit length of 3 keeps the zero byte in the second row.
  const Case cases[] = {
      {"", FsErrorKind::InvalidPath},
      {std::string("a\0b", 3), FsErrorKind::InvalidPath},
      {"/etc/passwd", FsErrorKind::InvalidPath},
      {R"(\Windows\x)", FsErrorKind::InvalidPath},
      {R"(C:\x)", FsErrorKind::InvalidPath},
      {"C:x", FsErrorKind::InvalidPath},
      {R"(\\server\share\x)", FsErrorKind::InvalidPath},
      {"..", FsErrorKind::OutsideRoot},
      {"../x", FsErrorKind::OutsideRoot},
      {"a/../../x", FsErrorKind::OutsideRoot},
      {R"(a\..\..\x)", FsErrorKind::OutsideRoot},
      {"a/..", FsErrorKind::OutsideRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    auto r = confine(dir_, c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

TEST_F(FsSafe, ConfineResolvesBelowRootWithoutFollowingLinks) {
  fs::create_directories(dir_ / "assets" / "sub");
  write(dir_ / "assets" / "file.txt", "x");
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);

  struct Accepted {
    const char* input;
    fs::path expected;
  };
  // Both separators are accepted, "." parts and doubled or trailing slashes drop out, and
  // components that do not exist yet are allowed. Paths compare component by component, so a
  // trailing slash left in the result would fail the comparison.
  const Accepted accepted[] = {
      {"assets/file.txt", dir_ / "assets" / "file.txt"},
      {R"(assets\sub\new.txt)", dir_ / "assets" / "sub" / "new.txt"},
      {"./assets//sub/", dir_ / "assets" / "sub"},
      {"missing/deeper/x", dir_ / "missing" / "deeper" / "x"},
      {".", dir_},
  };
  for (const auto& c : accepted) {
    auto r = confine(dir_, c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected);
  }

  struct Refused {
    const char* input;
    FsErrorKind kind;
  };
  // An existing file in the middle of the path is an error, unlike a missing component, which
  // passes above.
  auto through_file = confine(dir_, "assets/file.txt/x");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().kind, FsErrorKind::NotDirectory);

  if (!test_support::make_symlink(outside, dir_ / "assets" / "link")) GTEST_SKIP() << test_support::kNoSymlinks;
  ASSERT_TRUE(test_support::make_symlink(dir_ / "assets" / "file.txt", dir_ / "assets" / "filelink"));
  // The first link leads out of the root and the third to a file inside it. Both are refused, so
  // the link itself decides and not its target.
  const Refused refused[] = {
      {"assets/link", FsErrorKind::SymbolicLink},
      {"assets/link/x", FsErrorKind::SymbolicLink},
      {"assets/filelink", FsErrorKind::SymbolicLink},
  };
  for (const auto& c : refused) {
    auto r = confine(dir_, c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().kind, c.kind) << c.input;
  }

  // The root itself is trusted, even when reached through a link.
  ASSERT_TRUE(test_support::make_symlink(dir_ / "assets", dir_ / "root-link"));
  // The result keeps the root as it was given, root-link/sub, and does not resolve it to
  // assets/sub.
  auto through_root = confine(dir_ / "root-link", "sub");
  ASSERT_TRUE(through_root);
  EXPECT_EQ(*through_root, dir_ / "root-link" / "sub");
}

}  // namespace
}  // namespace kiv::common
