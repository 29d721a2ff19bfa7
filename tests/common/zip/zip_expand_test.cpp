/*
 * Builds small archives in a temporary folder, expands them, and compares the resulting tree,
 * contents, modes and error kinds. Entries come from the small helper functions, are turned into
 * archive bytes by write_raw_zip and reach expand_zip_archive, mostly through the fixture. Archive
 * and target lie side by side in the temporary folder, so listing that folder shows what an
 * expansion made as well as what it left behind. The target must not exist when an expansion
 * starts, so a test clears it or picks another name after a success. The last test checks the rule
 * for member names alone, without touching a file.
 */
#include "common/zip/zip_expand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/path_text.hpp"
#include "support/file_system_traits.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace zip_expand_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
namespace z = kiv::common::zip;
using Kind = z::ZipExpandError::Kind;

ts::RawZipEntry file(std::string name, std::string content) {
  ts::RawZipEntry entry;
  entry.name = std::move(name);
  entry.content = std::move(content);
  entry.utf8_flag = true;
  // Reads the size from the entry because the parameter has been moved from. Content of up to 64
  // bytes is stored and longer content deflated, so a single list can cover both: the 5000 bytes
  // of B.cs are deflated, the 10 of A.cs stored.
  entry.deflate = entry.content.size() > 64;
  return entry;
}

// The caller supplies the trailing slash; without it the entry would be an empty file, like
// "empty.txt".
ts::RawZipEntry folder(std::string name) { return file(std::move(name), ""); }

// Every entry below `dir`, "/"-separated, folders with a trailing "/".
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Relative names keep the random part of the temporary path out of the expected lists.
    std::string text = kiv::common::generic_path_to_utf8(fs::relative(entry.path(), dir));
    if (entry.is_directory()) text += "/";
    out.push_back(text);
  }
  // Directory iteration has no fixed order. Sorting goes by byte value, so "out/Editor/" comes
  // before "out/empty.txt", and the Japanese folder, whose name starts with 0xE8, after the ASCII
  // names.
  std::sort(out.begin(), out.end());
  return out;
}

class ZipExpand : public ::testing::Test {
 protected:
  kiv::Result<z::ZipExpansion, z::ZipExpandError> expand(const std::vector<ts::RawZipEntry>& entries,
                                                         const z::ZipExpandLimits& limits = {}) {
    ts::write_text(archive, ts::write_raw_zip(entries));
    return z::expand_zip_archive(archive, target, limits);
  }

  // Must stay the first member: the initialisers of the two paths below read it.
  ts::TempDir dir;
  fs::path archive = dir.path() / "p.zip";
  fs::path target = dir.path() / "out";
};

TEST_F(ZipExpand, WritesEveryMemberIntoTheNewFolder) {
  const std::string japanese = "\xE8\xA1\xA8\xE6\x83\x85";  // 表情
  auto done = expand({file("package.json", "{}"), folder("Runtime/"), file("Runtime/Deep/A.cs", "class A {}"),
                      file("Editor\\B.cs", std::string(5000, 'b')), file(japanese + "/smile.txt", "smile"),
                      file("empty.txt", "")});
  ASSERT_TRUE(done) << done.error().message;
  // The entry "Runtime/" is not counted, as it is a folder; "empty.txt" counts as a file but adds
  // nothing to the bytes.
  EXPECT_EQ(done->files, 5u);
  EXPECT_EQ(done->bytes, 2u + 10u + 5000u + 5u);
  // Editor and Deep have no entries of their own, so they must be made as parents of their files.
  // The backslash in "Editor\B.cs" acts as a separator.
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"out/", "out/Editor/", "out/Editor/B.cs", "out/Runtime/",
                                                        "out/Runtime/Deep/", "out/Runtime/Deep/A.cs",
                                                        "out/empty.txt", "out/package.json", "out/" + japanese + "/",
                                                        "out/" + japanese + "/smile.txt", "p.zip"}));
  EXPECT_EQ(ts::read_text(target / "Editor" / "B.cs"), std::string(5000, 'b'));
  EXPECT_EQ(ts::read_text(target / kiv::common::path_from_utf8(japanese) / "smile.txt"), "smile");

  // An existing target is never replaced.
  ts::write_text(target / "package.json", "mine");
  auto again = z::expand_zip_archive(archive, target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::Exists);
  EXPECT_EQ(ts::read_text(target / "package.json"), "mine");
  EXPECT_EQ(tree(dir.path()).size(), 11u);
}

// Folders (the target among them) and files are private by default; the
// modes a caller asks for are taken less the umask, as a plain extraction's.
TEST_F(ZipExpand, ModesArePrivateUnlessTheCallerAsksForOthers) {
  if (!ts::kPosixFileModes) GTEST_SKIP() << "Windows files carry no POSIX permission bits";
  const std::vector<ts::RawZipEntry> entries = {folder("Runtime/"), file("Runtime/Deep/A.cs", "class A {}"),
                                                file("package.json", "{}")};
  ts::write_text(archive, ts::write_raw_zip(entries));
  struct Case {
    unsigned umask;
    z::ZipExpandModes modes;
    unsigned folder_mode;
    unsigned file_mode;
  };
  // Worked modes: 0777 less 022 is 0755 and 0666 less 022 is 0644, while 077 leaves 0700 and 0600.
  // The private defaults lose nothing to 022.
  const std::vector<Case> cases = {
      {022, {}, 0700, 0600}, {022, {0777, 0666}, 0755, 0644}, {077, {0777, 0666}, 0700, 0600}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++n);
    const fs::path out = dir.path() / ("out" + std::to_string(n));
    {
      // The umask belongs to the whole process, so it is changed for this block alone; the block
      // also ends the scope when the assertion returns early.
      ts::ScopedUmask mask(c.umask);
      auto done = z::expand_zip_archive(archive, out, {}, c.modes);
      ASSERT_TRUE(done) << done.error().message;
    }
    for (const fs::path& made : {out, out / "Runtime", out / "Runtime" / "Deep"}) {
      EXPECT_EQ(ts::file_mode(made), c.folder_mode) << made;
    }
    for (const fs::path& written : {out / "package.json", out / "Runtime" / "Deep" / "A.cs"}) {
      EXPECT_EQ(ts::file_mode(written), c.file_mode) << written;
    }
  }
}

TEST_F(ZipExpand, RefusalsAndFailuresLeaveNothing) {
  ts::RawZipEntry link = file("link", "/etc/passwd");
  link.host = 3;
  // The type bits 0120000 of a Unix mode mark a symbolic link, whose content is the path it points
  // to.
  link.external_attributes = ts::unix_attributes(0120777);
  ts::RawZipEntry encrypted = file("secret.bin", "x");
  encrypted.flags = 0x0001;
  ts::RawZipEntry shorter = file("Runtime/Deep/B.cs", "12345");
  // One byte more than the content has; the entry below declares one byte less, so both directions
  // of a size mismatch are covered.
  shorter.declared_size = 6;
  ts::RawZipEntry longer = file("Runtime/Deep/C.cs", "12345");
  longer.declared_size = 4;
  struct Case {
    ts::RawZipEntry entry;
    Kind kind;
  };
  const Case cases[] = {
      {file("CON.txt", "x"), Kind::UnsafeName},
      {file("a:b", "x"), Kind::UnsafeName},
      {file("x.", "x"), Kind::UnsafeName},
      {file("Runtime/COM\u00B9", "x"), Kind::UnsafeName},
      {file("LPT\u00B2.txt", "x"), Kind::UnsafeName},
      {file("nul .txt", "x"), Kind::UnsafeName},
      {file("a\u0085b", "x"), Kind::UnsafeName},
      {file("../up.txt", "x"), Kind::UnsafeName},
      {file("/abs.txt", "x"), Kind::UnsafeName},
      {file("C:\\drive.txt", "x"), Kind::UnsafeName},
      {file("a//b", "x"), Kind::UnsafeName},
      {file("PACKAGE.json", "x"), Kind::Collision},
      {file("package.json/inner", "x"), Kind::Collision},
      {link, Kind::NotPlain},
      {encrypted, Kind::Unsupported},
      // Failures while writing, after members were written into folders
      // that are still open.
      {shorter, Kind::Archive},
      {longer, Kind::Archive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    // The refused entry comes last, so two good members precede it. Each round needs the previous
    // one to have left no target, or it would end in Exists.
    auto done = expand({file("package.json", "{}"), file("Runtime/Deep/A.cs", "class A {}"), c.entry});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, c.kind) << done.error().message;
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"p.zip"}) << done.error().message;
  }
}

TEST_F(ZipExpand, Limits) {
  z::ZipExpandLimits limits;
  limits.max_entries = 3;
  limits.max_total_bytes = 10;
  // Both limits are inclusive: 5 + 5 bytes reach 10, and the folder counts as the third entry.
  EXPECT_TRUE(expand({file("a", "12345"), file("b", "12345"), folder("c/")}, limits));
  fs::remove_all(target);
  // Four bytes in all, so the entry count alone can refuse this; the next archive has two entries
  // but 11 bytes.
  auto many = expand({file("a", "1"), file("b", "2"), file("c", "3"), file("d", "4")}, limits);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().kind, Kind::LimitReached);
  auto large = expand({file("a", "12345"), file("b", "123456")}, limits);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().kind, Kind::LimitReached);
  EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"p.zip"});

  ts::write_text(archive, "not a zip");
  auto damaged = z::expand_zip_archive(archive, target);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, Kind::Archive);
  EXPECT_EQ(z::expand_zip_archive(dir.path() / "missing.zip", target).error().kind, Kind::Open);
}

TEST(ZipMemberPath, OnePortableRelativePath) {
  EXPECT_EQ(z::zip_member_path("a\\b/c.txt").value(), "a/b/c.txt");
  EXPECT_EQ(z::zip_member_path("folder/").value(), "folder");
  // 2048 bytes in all, each name within the 255 a file name may have.
  std::string longest;
  // 9 × 201 + 239 = 2048. A trailing slash is not part of the resulting path, so it does not count
  // towards the limit.
  for (int i = 0; i < 9; ++i) longest += std::string(200, 'n') + "/";
  longest += std::string(239, 'n');
  ASSERT_EQ(longest.size(), 2048u);
  EXPECT_EQ(z::zip_member_path(longest).value(), longest);
  EXPECT_EQ(z::zip_member_path(longest + "/").value(), longest);
  // The third value breaks the total of 2048 while its last name has just 240 bytes; the fourth is
  // a single name of 256 bytes, far below the total.
  for (const std::string& bad : {std::string(), std::string("/"), longest + "n", std::string(256, 'n'),
                                std::string("a//b"), std::string("a/./b"), std::string("CONOUT$"),
                                std::string("a/lpt0.txt")}) {
    EXPECT_FALSE(z::zip_member_path(bad)) << bad;
  }
}

}  // namespace zip_expand_test
