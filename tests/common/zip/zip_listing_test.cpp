// The central-directory listing: names decoded as the member lookup decodes
// them, ZIP64 records, the entry limit checked before the directory is read,
// and the three kinds of failure its callers keep apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/zip/zip_reader.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace zip_listing_test {

namespace fs = std::filesystem;
using kiv::common::zip::list_zip_entries;
using kiv::common::zip::ZipError;
using kiv::test_support::RawZipEntry;

// "アバター.unitypackage" in CP932, and "Ü.unitypackage" in CP437.
const std::string kCp932Name = "\x83\x41\x83\x6f\x83\x5e\x81\x5b.unitypackage";
// 0x9A could start a two-byte character in code page 932, but a full stop cannot be its second
// byte, so the name falls back to code page 437.
const std::string kCp437Name = "\x9a.unitypackage";

TEST(ZipListing, ListsEveryEntryInDirectoryOrderWithDecodedNames) {
  kiv::test_support::TempDir dir;
  // Both forms of the archive must give the same listing. Each round has its own file name because
  // they share the temporary folder.
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "classic");
    const fs::path archive = dir.path() / (zip64 ? "64.zip" : "32.zip");
    kiv::test_support::write_text(
        archive, kiv::test_support::write_raw_zip({{"dir/", ""},
                                                   {kCp932Name, "abc"},
                                                   {kCp437Name, "de"},
                                                   {"Assets\\Pkg.UNITYPACKAGE", "f"},
                                                   {"win\\", ""},
                                                   {"Ä.unitypackage", "xyz", true}},
                                                  {zip64}));
    // The limit equals the number of entries, so this also shows that reaching it is allowed.
    auto listed = list_zip_entries(archive, 6);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 6u);
    const auto& e = *listed;
    EXPECT_TRUE(e[0].is_directory);
    EXPECT_TRUE(e[4].is_directory);  // a backslash ends a directory name too
    EXPECT_FALSE(e[3].is_directory);
    EXPECT_EQ(e[1].raw_name, kCp932Name);
    EXPECT_EQ(e[1].name, kiv::common::zip::decode_zip_entry_name(kCp932Name));
    EXPECT_EQ(e[2].name, "Ü.unitypackage");
    // The listing keeps the backslash as it stands, although a backslash at the end of a name
    // marks a directory.
    EXPECT_EQ(e[3].name, "Assets\\Pkg.UNITYPACKAGE");
    EXPECT_FALSE(e[2].utf8_flag);
    EXPECT_TRUE(e[5].utf8_flag);
    EXPECT_EQ(e[5].name, "Ä.unitypackage");
    EXPECT_EQ(e[1].size, 3u);
    // Equal to the size because the member is stored without compression, which is also why its
    // text can be found in the archive below.
    EXPECT_EQ(e[1].compressed_size, 3u);

    // The data offsets point at the stored bytes, and the member lookup finds
    // every entry under the listed name.
    const std::string bytes = kiv::test_support::read_text(archive);
    // The offset counts from the start of the archive file, past the member's local header.
    EXPECT_EQ(bytes.substr(e[1].data_offset, 3), "abc");
    EXPECT_EQ(bytes.substr(e[5].data_offset, 3), "xyz");
    auto reader = kiv::common::zip::ZipReader::open(archive);
    ASSERT_TRUE(reader) << reader.error().message;
    for (const auto& entry : e) {
      auto found = reader->find(entry.name);
      EXPECT_TRUE(found) << entry.name;
    }
  }
}

TEST(ZipListing, EntryLimitIsCheckedBeforeTheDirectory) {
  kiv::test_support::TempDir dir;
  const fs::path archive = dir.path() / "a.zip";
  std::string bytes = kiv::test_support::write_raw_zip({{"a", ""}, {"b", ""}, {"c", ""}});
  kiv::test_support::write_text(archive, bytes);
  // Three entries pass a limit of three; the same archive is refused at two.
  EXPECT_TRUE(list_zip_entries(archive, 3));
  auto over = list_zip_entries(archive, 2);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ZipError::Kind::TooManyEntries);

  // A directory that claims more entries than the limit is refused even
  // when the directory itself is garbage.
  const std::size_t directory_at = bytes.find("PK\x01\x02");
  // Spoils the record's signature but leaves the count of three in the end record. A limit of two
  // is then refused by that count, while a limit of three gets as far as the broken record and
  // fails as Archive.
  bytes[directory_at + 1] = 'X';
  kiv::test_support::write_text(archive, bytes);
  EXPECT_EQ(list_zip_entries(archive, 2).error().kind, ZipError::Kind::TooManyEntries);
  EXPECT_EQ(list_zip_entries(archive, 3).error().kind, ZipError::Kind::Archive);
}

TEST(ZipListing, FailureKinds) {
  kiv::test_support::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    kiv::test_support::write_text(dir.path() / name, bytes);
    return dir.path() / name;
  };
  const std::string good = kiv::test_support::write_raw_zip({{"a.unitypackage", "x"}, {"b", "y"}});
  std::string outside = good;  // the directory offset points past the file
  // The end record closes with a four-byte directory offset and a two-byte comment length. The
  // third byte from the end is therefore the highest byte of the little-endian offset, which
  // becomes at least 0x7F000000.
  outside[outside.size() - 3] = '\x7f';
  // The end record takes 22 bytes, so cutting 30 removes it together with the last eight bytes of
  // the directory.
  std::string truncated = good.substr(0, good.size() - 30);
  const struct {
    std::string name;
    std::string bytes;
    ZipError::Kind kind;
  } cases[] = {
      {"text.zip", "this is not an archive at all, just text", ZipError::Kind::Archive},
      {"empty.zip", "", ZipError::Kind::Archive},
      {"outside.zip", outside, ZipError::Kind::Archive},
      {"truncated.zip", truncated, ZipError::Kind::Archive},
      {"local.zip", kiv::test_support::write_raw_zip({{"a", "x"}, {"b", "y", false, true}}),
       ZipError::Kind::LocalHeader},
  };
  for (const auto& c : cases) {
    // A limit far above the entry counts keeps TooManyEntries from hiding the kind under test.
    auto listed = list_zip_entries(write(c.name, c.bytes), 100);
    ASSERT_FALSE(listed) << c.name;
    EXPECT_EQ(listed.error().kind, c.kind) << c.name << ": " << listed.error().message;
  }
  // A missing file fails to open, whereas the folder below is reported as something that is not an
  // archive.
  EXPECT_EQ(list_zip_entries(dir.path() / "missing.zip", 100).error().kind, ZipError::Kind::Open);
  fs::create_directory(dir.path() / "folder.zip");
  EXPECT_EQ(list_zip_entries(dir.path() / "folder.zip", 100).error().kind, ZipError::Kind::Archive);
  // Stands last because the skip returns from the test, and the checks above need no symbolic
  // links. The link leads to a good archive, so the refusal is due to the link itself.
  if (!kiv::test_support::make_symlink(write("target.zip", good), dir.path() / "link.zip")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  EXPECT_EQ(list_zip_entries(dir.path() / "link.zip", 100).error().kind, ZipError::Kind::Open);
}

}  // namespace zip_listing_test
