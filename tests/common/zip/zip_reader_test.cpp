#include "common/zip/zip_reader.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/raw_zip_writer.hpp"
#include "common/path_text.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace zip_reader_test {

namespace fs = std::filesystem;

// Writes an archive through libzip with names stored as given (no UTF-8 flag
// for names that are not UTF-8).
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* z = zip_open(kiv::common::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : members) {
    zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_RAW), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

TEST(ZipReader, NamesSizesAndBoundedCopy) {
  kiv::test_support::TempDir dir;
  const fs::path archive = dir.path() / "a.zip";
  // "アバター.unitypackage" in CP932, stored without the UTF-8 flag.
  const std::string cp932_name = "\x83\x41\x83\x6f\x83\x5e\x81\x5b.unitypackage";
  write_zip(archive, {{"dir/", ""}, {cp932_name, std::string(5000, 'x')}, {"Ä.txt", "utf8"}});
  auto reader = kiv::common::zip::ZipReader::open(archive);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->member_count(), 3u);
  auto first = reader->member(0);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_directory);
  auto package = reader->member(1);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->raw_name, cp932_name);
  EXPECT_EQ(package->name, kiv::common::zip::decode_zip_entry_name(cp932_name));
  EXPECT_EQ(package->name, "アバター.unitypackage");
  EXPECT_EQ(package->size, 5000u);
  EXPECT_EQ(reader->find("Ä.txt")->index, 2u);
  // Found also by the code page 437 reading of its name, under which members
  // were recorded before code page 932 names were read so.
  EXPECT_EQ(reader->find("\xC3\xA2\x41\xC3\xA2o\xC3\xA2^\xC3\xBC[.unitypackage")->index, 1u);
  EXPECT_EQ(reader->find("missing").error().kind, kiv::common::zip::ZipError::Kind::NotFound);

  std::string copied;
  auto sink = [&](std::string_view chunk) {
    copied.append(chunk);
    return true;
  };
  auto exact = reader->copy_member(1, 5000, sink);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, 5000u);
  EXPECT_EQ(copied, std::string(5000, 'x'));
  copied.clear();
  auto over = reader->copy_member(1, 4999, sink);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, kiv::common::zip::ZipError::Kind::LimitReached);
  EXPECT_LE(copied.size(), 4999u);
}

// Names without the UTF-8 flag as archives made on Japanese and other
// Windows systems store them: UTF-8 where the bytes are UTF-8, code page 932
// where they are valid there (a second byte 0x5C belongs to its character),
// code page 437 for every other byte string.
TEST(ZipNames, EachReadingHasItsTable) {
  using kiv::common::zip::ZipNameEncoding;
  struct Case {
    std::string raw;
    ZipNameEncoding encoding;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"\xC3\x84.txt", ZipNameEncoding::Utf8, "Ä.txt"},
      {"plain/ascii.txt", ZipNameEncoding::Utf8, "plain/ascii.txt"},
      // Code page 932.
      {"\x8A\xE7/smile.txt", ZipNameEncoding::Cp932, "顔/smile.txt"},
      {"\x95\x5C\x8F\xEE/smile.txt", ZipNameEncoding::Cp932, "表情/smile.txt"},
      {"\x83\x5C\x94\x5C\x8F\x5C\x97\x5C", ZipNameEncoding::Cp932, "ソ能十予"},
      {"dir\\\x83\x41\x83\x6F\x83\x5E\x81\x5B.unitypackage", ZipNameEncoding::Cp932,
       "dir\\アバター.unitypackage"},
      {"\x81\x41", ZipNameEncoding::Cp932, "、"},
      {"\xB1\xB2~", ZipNameEncoding::Cp932, "ｱｲ~"},
      {"\x87\x40\xFA\x40", ZipNameEncoding::Cp932, "①ⅰ"},
      {"\xF0\x40", ZipNameEncoding::Cp932, "\uE000"},
      // Code page 437: a lone or unpaired lead byte, or a byte without a
      // character in code page 932.
      {"\x9A.unitypackage", ZipNameEncoding::Cp437, "Ü.unitypackage"},
      {"caf\x82", ZipNameEncoding::Cp437, "café"},
      {"\x81", ZipNameEncoding::Cp437, "ü"},
      {"\x80\xA0\xFD", ZipNameEncoding::Cp437, "Çá²"},
      {"\x95\x5C\xFF", ZipNameEncoding::Cp437, "ò\\\u00A0"},
      {"\x82\x20x", ZipNameEncoding::Cp437, "é x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kiv::common::zip::zip_entry_name_encoding(c.raw), c.encoding);
    EXPECT_EQ(kiv::common::zip::decode_zip_entry_name(c.raw), c.name);
  }
}

// Code page 932 names read on many threads at once, each ending when done
// while the others still read: every thread gets its own names, and no
// thread's end disturbs the reading of the others or the process.
TEST(ZipNames, Cp932NamesReadOnThreadsThatEnd) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"\x8A\xE7/smile.txt", "顔/smile.txt"},
      {"\x95\x5C\x8F\xEE/smile.txt", "表情/smile.txt"},
      {"\x83\x41\x83\x6F\x83\x5E\x81\x5B.unitypackage", "アバター.unitypackage"},
  };
  std::atomic<int> wrong{0};
  for (int round = 0; round < 8; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          const auto& [raw, name] = names[static_cast<std::size_t>(t + i) % names.size()];
          if (kiv::common::zip::decode_zip_entry_name(raw) != name) wrong.fetch_add(1);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ZipReader, RefusesLinksAndNonArchives) {
  kiv::test_support::TempDir dir;
  kiv::test_support::write_text(dir.path() / "not.zip", "plain text");
  auto bad = kiv::common::zip::ZipReader::open(dir.path() / "not.zip");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, kiv::common::zip::ZipError::Kind::Archive);
  write_zip(dir.path() / "real.zip", {{"a", "b"}});
  if (!kiv::test_support::make_symlink(dir.path() / "real.zip", dir.path() / "link.zip")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  auto linked = kiv::common::zip::ZipReader::open(dir.path() / "link.zip");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, kiv::common::zip::ZipError::Kind::Open);
}

// The facts an expansion decides on before reading data: encryption, host
// and attributes, ZIP64 sizes, every directory record in directory order;
// and how a refused or damaged member is told apart.
TEST(ZipReader, EntryFactsAndMemberStreams) {
  namespace ts = kiv::test_support;
  namespace z = kiv::common::zip;
  kiv::test_support::TempDir dir;
  const fs::path archive = dir.path() / "facts.zip";
  std::vector<ts::RawZipEntry> entries(5);
  entries[0] = {"link", "target", false, false, false, 0, 3, ts::unix_attributes(0xA1FF)};
  entries[1] = {"dos.txt", "dos", false, false, true, 0, 0, 0x20};
  entries[2] = {"big.bin", std::string(70000, 'b'), true, false, true, 0, 3, ts::unix_attributes(0100644),
                std::nullopt, true};
  entries[3] = {"broken.bin", std::string(1000, 'c'), false, false, true};
  entries[4] = {"secret.txt", "xxxxxxxxxxxx", false, false, false, 0x0001, 3};
  std::string bytes = ts::write_raw_zip(entries);
  // Damage the deflated data of "broken.bin" (after its local header).
  const auto at = bytes.find("broken.bin");
  bytes[at + 10 + 2] = static_cast<char>(bytes[at + 10 + 2] ^ 0x5A);
  bytes[at + 10 + 3] = static_cast<char>(bytes[at + 10 + 3] ^ 0x5A);
  ts::write_text(archive, bytes);

  auto reader = z::ZipReader::open(archive);
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_EQ(reader->member_count(), 5u);
  auto link = reader->member(0);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->host, 3);
  EXPECT_EQ(z::zip_entry_unix_mode(*link), 0xA1FFu);
  auto dos = reader->member(1);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->host, 0);
  EXPECT_EQ(z::zip_entry_unix_mode(*dos), 0100644u);
  auto big = reader->member(2);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size, 70000u);
  EXPECT_FALSE(big->encrypted);
  auto secret = reader->member(4);
  ASSERT_TRUE(secret);
  EXPECT_TRUE(secret->encrypted);

  auto stream = reader->open_member(2);
  ASSERT_TRUE(stream);
  std::string data(100000, '\0');
  std::size_t total = 0;
  for (;;) {
    auto got = stream->read(data.data() + total, data.size() - total);
    ASSERT_TRUE(got);
    if (*got == 0) break;
    total += *got;
  }
  EXPECT_EQ(total, 70000u);

  auto encrypted = reader->open_member(4);
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error().kind, z::ZipError::Kind::Unsupported);
  auto damaged = reader->open_member(3);
  ASSERT_TRUE(damaged);
  std::string sink(4096, '\0');
  auto read = damaged->read(sink.data(), sink.size());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, z::ZipError::Kind::Archive);
}

}  // namespace zip_reader_test
