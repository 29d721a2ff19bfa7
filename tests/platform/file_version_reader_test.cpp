// The version-resource reader over generated PE images: translation order,
// the default table, repeats listed once, and the three failure messages.
#include "platform/file_version_reader.hpp"

#include <gtest/gtest.h>

#include "common/path_text.hpp"
#include "support/pe_version_builder.hpp"
#include "support/temp_dir.hpp"

namespace file_version_reader_test {

namespace ts = kiv::test_support;
using Strings = std::vector<std::string>;

// Parses an image built in memory; "x.exe" is only the name used in messages, and no such file is
// read. The image builder takes the version data by pointer, and the tests pass null for an image
// without a version resource.
kiv::Result<Strings, std::string> read(const ts::PeVersionLayout& layout) {
  const std::string info = ts::build_version_info(layout);
  return kiv::platform::read_pe_version_strings(ts::build_pe_image(&info), "x.exe");
}

TEST(FileVersionReader, ReadsTablesInTranslationOrder) {
  ts::PeVersionLayout layout;
  layout.translations = {{0x0411, 0x04b0}, {0x0409, 0x04b0}};
  // The tables stand in the opposite order to the translations, so the result shows which order
  // counts. Their names also mix "04B0" and "04b0", so the lookup has to ignore case.
  layout.tables = {{"040904B0", {{"ProductVersion", "2022.3.22f1_887be4894c44"}, {"FileVersion", "2022.3.22.1"}}},
                 {"041104b0", {{"ProductVersion", " 2022.3.22f1c1\t"}, {"FileVersion", "2022.3.22.1"}}}};
  // 0411 comes first, and its " 2022.3.22f1c1\t" loses the space and the tab around it. Both
  // tables hold the file version 2022.3.22.1, which is listed once, after the two product
  // versions.
  auto strings = read(layout);
  ASSERT_TRUE(strings) << strings.error();
  // Product versions first, per translation; the same text once.
  EXPECT_EQ(*strings, (Strings{"2022.3.22f1c1", "2022.3.22f1_887be4894c44", "2022.3.22.1"}));

  // Without a Translation value the default 0409/04B0 table is read; an
  // incomplete last pair is ignored and the complete ones kept.
  layout.translations.clear();
  // The 0411 table is still in the image, but no translation names it, so 2022.3.22f1c1 is absent.
  EXPECT_EQ(read(layout).value(), (Strings{"2022.3.22f1_887be4894c44", "2022.3.22.1"}));
  layout.translations = {{0x0411, 0x04b0}};
  // These two bytes are 0x0409 in little-endian order, a language without its code page. If the
  // reader completed the pair, 2022.3.22f1_887be4894c44 from the 0409 table would show up in the
  // result.
  layout.translation_tail = std::string("\x09\x04", 2);
  EXPECT_EQ(read(layout).value(), (Strings{"2022.3.22f1c1", "2022.3.22.1"}));
}

TEST(FileVersionReader, FailureMessagesNameTheFile) {
  // One message covers three inputs: a well-formed image without a version resource, text that
  // merely begins with "MZ", and no bytes at all.
  const std::string none = "no version resource on x.exe (GetLastError via size=0)";
  EXPECT_EQ(kiv::platform::read_pe_version_strings(ts::build_pe_image(nullptr), "x.exe").error(), none);
  EXPECT_EQ(kiv::platform::read_pe_version_strings("MZ not a portable executable", "x.exe").error(), none);
  EXPECT_EQ(kiv::platform::read_pe_version_strings("", "x.exe").error(), none);

  ts::PeVersionLayout empty;
  empty.translations = {{0x0409, 0x04b0}};
  // The table is found, but an empty ProductVersion does not count and CompanyName is not a
  // version, so nothing is left to return.
  empty.tables = {{"040904b0", {{"ProductVersion", ""}, {"CompanyName", "Unity"}}}};
  EXPECT_EQ(read(empty).error(), "version resource present but no ProductVersion/FileVersion string on x.exe");

  // A data entry that points past the file.
  const std::string info = ts::build_version_info(empty);
  std::string image = ts::build_pe_image(&info);
  // Keeps the first 600 bytes (0x200 + 0x58): enough to find the resource, too few to hold its
  // data. The offset depends on how build_pe_image lays out the image, so a change there can turn
  // this into a different failure.
  image.resize(0x200 + 0x58);
  EXPECT_EQ(kiv::platform::read_pe_version_strings(image, "x.exe").error(), "GetFileVersionInfoW failed for x.exe");

  // Cut anywhere, an image never crashes the reader.
  const std::string whole = ts::build_editor_executable("2022.3.22f1");
  // Tries prefixes of 0, 7, 14 and so on bytes. The results are dropped because strings and errors
  // are both acceptable here; what counts is that each call returns.
  for (std::size_t size = 0; size < whole.size(); size += 7) {
    (void)kiv::platform::read_pe_version_strings(std::string_view(whole).substr(0, size), "x.exe");
  }
}

TEST(FileVersionReader, SystemReaderReadsTheFile) {
  ts::TempDir dir;
  ts::write_text(dir.path() / "Unity.exe", ts::build_editor_executable("2022.3.22f1_887be4894c44"));
  const auto reader = kiv::platform::system_file_version_reader();
  EXPECT_EQ(reader->read_version_strings(dir.path() / "Unity.exe").value(), Strings{"2022.3.22f1_887be4894c44"});
  const auto missing = dir.path() / "none.exe";
  // A file that does not exist gives the same message as one without a version resource, with the
  // full path in UTF-8 as its name.
  EXPECT_EQ(reader->read_version_strings(missing).error(),
            "no version resource on " + kiv::common::path_to_utf8(missing) + " (GetLastError via size=0)");
}

TEST(FileVersionReader, SystemAndPortableExecutableReadersAgree) {
  ts::TempDir dir;
  ts::PeVersionLayout layout;
  layout.translations = {{0x0411, 0x04b0}, {0x0409, 0x04b0}};
  layout.tables = {{"040904b0", {{"ProductVersion", "2022.3.22f1_887be4894c44"}, {"FileVersion", "2022.3.22.1"}}},
                   {"041104b0", {{"ProductVersion", "2022.3.22f1c1"}, {"FileVersion", "2022.3.22.1"}}}};
  const std::string info = ts::build_version_info(layout);
  ts::write_text(dir.path() / "two.exe", ts::build_pe_image(&info));
  ts::write_text(dir.path() / "none.exe", ts::build_pe_image(nullptr));
  std::vector<std::filesystem::path> files = {dir.path() / "two.exe", dir.path() / "none.exe"};
#ifdef _WIN32
  // A library of the system, with the version resource its vendor wrote.
  const std::filesystem::path system_library = "C:\\windows\\system32\\kernel32.dll";
  if (std::filesystem::exists(system_library)) files.push_back(system_library);
#endif
  const auto system = kiv::platform::system_file_version_reader();
  const auto parser = kiv::platform::pe_file_version_reader();
  for (const auto& file : files) {
    const auto by_system = system->read_version_strings(file);
    const auto by_parser = parser->read_version_strings(file);
    // Stops the test when only one reader succeeded, so the branches below can read two values or
    // two errors without checking again.
    ASSERT_EQ(by_system.has_value(), by_parser.has_value()) << file;
    if (by_system) {
      EXPECT_EQ(*by_system, *by_parser) << file;
    } else {
      EXPECT_EQ(by_system.error(), by_parser.error()) << file;
    }
  }
  // Agreement alone would also hold if both readers were wrong in the same way, so the two
  // generated files are checked against fixed results too. The system library is appended last,
  // which keeps them at indexes 0 and 1.
  EXPECT_EQ(system->read_version_strings(files[0]).value(),
            (Strings{"2022.3.22f1c1", "2022.3.22f1_887be4894c44", "2022.3.22.1"}));
  EXPECT_EQ(system->read_version_strings(files[1]).error(),
            "no version resource on " + kiv::common::path_to_utf8(files[1]) + " (GetLastError via size=0)");
}

}  // namespace file_version_reader_test
