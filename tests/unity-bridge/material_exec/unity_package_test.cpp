// Unpacking Unity packages: the Packages/ refusal before anything is
// written, the pathname-record rules, unsafe entry paths, links, the
// manifest, and the reader's refusal of anything but gzip-compressed tar.
#include "unity-bridge/material_exec/unity_package.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"
#include "support/file_system_traits.hpp"

namespace unity_package_test {

namespace fs = std::filesystem;
using kiv::test::asset_entries;
using kiv::test::PackageEntry;
using kiv::test::PackageOptions;
using kiv::test::TarDialect;
using kiv::test::write_unity_package;
using kiv::test_support::read_text;
using kiv::test_support::TempDir;
using kiv::unity_bridge::extract_unity_package;

// Appends the groups in the order given. That order becomes the archive order, which the manifest
// tests depend on.
std::vector<PackageEntry> join(std::initializer_list<std::vector<PackageEntry>> parts) {
  std::vector<PackageEntry> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds one expected manifest line: the digest of the data, two spaces, the entry path and a line
// feed. The path is used as passed, so a test has to spell it the way the extractor records it.
std::string line(const std::string& data, const std::string& path) {
  return kiv::common::sha256_digest_text(data) + "  " + path + "\n";
}

TEST(UnityPackagePathnameRecord, IsDecidedOnTheLastComponentAsWindowsOpensIt) {
  struct Case {
    const char* path;
    bool record;
  };
  // Windows ignores case and drops trailing dots and spaces from a name, and text after a colon
  // names a stream of the same file. All those spellings would open "pathname" there, so they
  // count as the record on every platform. In "g/pathname/asset" the last component is "asset", so
  // it does not count.
  const Case cases[] = {
      {"g/pathname", true},        {"g/Pathname", true},         {"g/PATHNAME", true},
      {"g/pathname.", true},       {"g/pathname ", true},        {"g/pathname. .", true},
      {"g/pathname::$DATA", true}, {"g/pathname:stream", true},  {"pathname", true},
      {"g/x/pathname", true},      {"g/pathnames", false},       {"g/apathname", false},
      {"g/pathname/asset", false}, {"g/asset", false},           {"g/path name", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kiv::unity_bridge::is_pathname_record(c.path), c.record) << c.path;
  }
}

TEST(UnityPackagePathnameRecord, AssetPathIsTheTrimmedFirstLine) {
  struct Case {
    const char* text;
    const char* asset;
  };
  // Only the first line matters, so the "00" lines are dropped. Trimming then removes a carriage
  // return, spaces and the wide space U+3000, and backslashes become slashes: "
  // Assets\Materials\Skin.mat" gives "Assets/Materials/Skin.mat".
  const Case cases[] = {
      {"Assets/x.cs", "Assets/x.cs"},
      {"  Assets\\Materials\\Skin.mat\n", "Assets/Materials/Skin.mat"},
      {"Assets/x.cs\n00", "Assets/x.cs"},
      {"Assets/x.cs\r\n00\r\n", "Assets/x.cs"},
      {"Assets/x.cs \n00", "Assets/x.cs"},
      {"\u3000Assets/\xe5\xb8\xbd\xe5\xad\x90.prefab\u3000", "Assets/\xe5\xb8\xbd\xe5\xad\x90.prefab"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kiv::unity_bridge::asset_path_of_pathname_record(c.text), c.asset) << c.text;
  }
}

class UnityPackageExtraction : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path package = dir.path() / "pkg.unitypackage";
  // Two levels below the temporary folder, neither of them created. A test can thus check that a
  // refusal did not even make the parent.
  fs::path out = dir.path() / "out" / "extract";
};

TEST_F(UnityPackageExtraction, WritesEveryEntryAndTheManifestInArchiveOrder) {
  // Mixes the spellings a package may use for its entries: a folder of its own, a backslash as
  // separator and a leading "./". All must land in the ordinary place below the output folder.
  write_unity_package(package, join({
                                   {PackageEntry{"g1/", "", PackageEntry::Type::Directory}},
                                   asset_entries("g1", "Assets\\Models\\Hat.prefab\n", "hat"),
                                   {PackageEntry{"g2\\asset", "back"}},
                                   {PackageEntry{"./g3/asset", "dot"}},
                               }));
  auto assets = extract_unity_package(package, out);
  ASSERT_TRUE(assets) << assets.error().to_string();
  // The list comes from pathname records. g2 and g3 have none, so their files are written but name
  // no asset.
  EXPECT_EQ(*assets, std::vector<std::string>{"Assets/Models/Hat.prefab"});
  EXPECT_EQ(read_text(out / "g1/asset"), "hat");
  EXPECT_EQ(read_text(out / "g2/asset"), "back");
  EXPECT_EQ(read_text(out / "g3/asset"), "dot");
  const std::string meta = "fileFormatVersion: 2\nguid: g1\n";
  // The manifest hashes the raw bytes of a pathname record, with its backslashes and line feed,
  // while the returned list holds the cleaned path. Entry names get "/" as separator but keep a
  // leading "./", and the folder entry has no line.
  EXPECT_EQ(read_text(out / "manifest.sha256"),
            line("Assets\\Models\\Hat.prefab\n", "g1/pathname") + line("hat", "g1/asset") +
                line(meta, "g1/asset.meta") + line("back", "g2/asset") + line("dot", "./g3/asset"));

  // Again into the same folder: the same manifest, byte for byte.
  const std::string first = read_text(out / "manifest.sha256");
  ASSERT_TRUE(extract_unity_package(package, out));
  EXPECT_EQ(read_text(out / "manifest.sha256"), first);
}

// Reads through common::File: the long names below make a path past the
// Windows 260-character limit, which std streams cannot open there.
std::string read_long_path(const fs::path& path) {
  auto file = kiv::common::File::open(path);
  // Returns the error as text in angle brackets, so a failed comparison in the calling test shows
  // why the file could not be opened.
  if (!file) return "<" + file.error().message() + ">";
  std::string text;
  char buffer[4096];
  for (;;) {
    auto got = file->read(buffer, sizeof buffer);
    if (!got || *got == 0) break;
    text.append(buffer, *got);
  }
  return text;
}

TEST_F(UnityPackageExtraction, EveryTarDialectAndJapaneseNamesRead) {
  // The long entry name built from this has 120 + 1 + 6 + 1 + 120 + 6 = 254 bytes. Ustar splits a
  // name at a slash into at most 155 and 100 bytes, and no slash here allows that, so the entry is
  // added for the other two dialects only.
  const std::string long_dir(120, 'd');
  const std::string japanese = "\xe8\xa1\xa3\xe8\xa3\x85";  // 衣装
  for (auto dialect : {TarDialect::Ustar, TarDialect::Gnu, TarDialect::Pax}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    std::vector<PackageEntry> entries = asset_entries("g", "Assets/" + japanese + "/a.mat");
    if (dialect != TarDialect::Ustar) {
      entries.push_back(PackageEntry{long_dir + "/" + japanese + "/" + long_dir + "/asset", "long"});
    }
    write_unity_package(package, entries, PackageOptions{dialect});
    // One output folder per dialect, so files unpacked in an earlier round cannot make a later one
    // pass.
    const fs::path target = dir.path() / ("d" + std::to_string(static_cast<int>(dialect)));
    auto assets = extract_unity_package(package, target);
    ASSERT_TRUE(assets) << assets.error().to_string();
    EXPECT_EQ(*assets, std::vector<std::string>{"Assets/" + japanese + "/a.mat"});
    if (dialect != TarDialect::Ustar) {
      // The name is converted from UTF-8 explicitly, because on Windows a path built from a narrow
      // string is read in the system's code page.
      const fs::path deep = target / long_dir / kiv::common::path_from_utf8(japanese) / long_dir / "asset";
      EXPECT_EQ(read_long_path(deep), "long");
    }
  }
}

TEST_F(UnityPackageExtraction, PackagesTargetRefusesTheWholePackageBeforeWriting) {
  // Case and Windows-name variants of "pathname" are vetted too.
  const char* record_names[] = {"pathname", "Pathname", "PATHNAME.", "pathname ", "pathname::$DATA"};
  for (const char* name : record_names) {
    SCOPED_TRACE(name);
    // The refused record stands between two ordinary assets. An extractor that checked each entry
    // just before writing it would already have written the first asset, so all records have to be
    // looked at before any output. The leading space shows that the target is trimmed before it is
    // checked.
    write_unity_package(package, join({
                                     asset_entries("a", "Assets/A.prefab"),
                                     {PackageEntry{std::string("b/") + name,
                                                   " Packages/com.example.tool/Runtime/A.cs\n"}},
                                     asset_entries("c", "Assets/C.prefab"),
                                 }));
    auto r = extract_unity_package(package, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kiv::project_manager::IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().to_string(),
              "archive entry targets Packages/ (VPM channel boundary): "
              "Packages/com.example.tool/Runtime/A.cs");
    // Not even the parent of the output folder may exist after a refusal. The rounds share this
    // path, so a folder left by one would also fail the next.
    EXPECT_FALSE(fs::exists(out.parent_path()));
  }
}

TEST_F(UnityPackageExtraction, PathnameRecordRefusals) {
  struct Case {
    std::string data;
    std::string message;
  };
  // 65,537 bytes is one more than the limit. The second record holds the byte FF, which never
  // occurs in UTF-8 text.
  const Case cases[] = {
      {std::string(65537, 'a'), "pathname record too large"},
      {"Assets/\xff.cs", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_unity_package(package, {PackageEntry{"g/pathname", c.data}});
    auto r = extract_unity_package(package, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.message);
    EXPECT_FALSE(fs::exists(out));
  }
  // 65,536 bytes is still read.
  write_unity_package(package, {PackageEntry{"g/pathname", "Assets/" + std::string(65529, 'a')}});
  // "Assets/" has 7 bytes, and 7 + 65,529 = 65,536, exactly the limit.
  EXPECT_TRUE(extract_unity_package(package, out));
}

TEST_F(UnityPackageExtraction, OnlyPlainAssetsPathnamesAreListed) {
  // In turn: a lower-case "packages/", which is neither refused nor listed, a ".." component, an
  // empty component, a trailing slash, another root folder and a name without the "Assets/"
  // prefix. The last one is the only path that qualifies.
  const char* texts[] = {"packages/x",      "Assets/../Hat.prefab", "Assets//Hat.prefab", "Assets/Hats/",
                         "ProjectSettings/x", "Asset",               "Assets/ok.mat"};
  std::vector<PackageEntry> entries;
  int i = 0;
  for (const char* text : texts) {
    // Numbers the folders from g0 in table order, so the g1 checked at the end belongs to
    // "Assets/../Hat.prefab".
    auto a = asset_entries("g" + std::to_string(i++), text);
    entries.insert(entries.end(), a.begin(), a.end());
  }
  write_unity_package(package, entries);
  auto assets = extract_unity_package(package, out);
  ASSERT_TRUE(assets) << assets.error().to_string();
  EXPECT_EQ(*assets, std::vector<std::string>{"Assets/ok.mat"});
  // The GUID folders of unlisted pathnames are still written.
  EXPECT_TRUE(fs::is_regular_file(out / "g1/asset"));
}

TEST_F(UnityPackageExtraction, UnsafeEntryPathsAreSkippedWithoutManifestLine) {
  // These entries are left out one by one and do not fail the package. The rule is stricter than
  // blocking ".." components: "g/a..b" goes as well. A line feed in a name would split its
  // manifest line in two, and "C:x" is relative to a drive on Windows.
  write_unity_package(package, {
                                   PackageEntry{"../evil.txt", "x"},
                                   PackageEntry{"guid/../../x", "x"},
                                   PackageEntry{"g/a..b", "x"},
                                   PackageEntry{"/abs/file", "x"},
                                   PackageEntry{"C:/x", "x"},
                                   PackageEntry{"C:x", "x"},
                                   PackageEntry{"\\\\srv\\share\\x", "x"},
                                   PackageEntry{"g/line\nbreak", "x"},
                                   PackageEntry{"g/ok", "ok"},
                               });
  auto r = extract_unity_package(package, out);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read_text(out / "manifest.sha256"), line("ok", "g/ok"));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "evil.txt"));
  EXPECT_FALSE(fs::exists(out / "g/a..b"));
  // Collects the whole output tree, so a skipped entry that was written under some altered name
  // would be found too.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    names.push_back(kiv::common::generic_path_to_utf8(e.path().lexically_relative(out)));
  }
  // Directory iteration has no guaranteed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"g", "g/ok", "manifest.sha256"}));
}

TEST_F(UnityPackageExtraction, LinksBecomeEmptyFilesAndExistingLinksAreNotFollowed) {
  // Lies outside the output folder, so a change to it means that a write went through the planted
  // link.
  const fs::path victim = dir.path() / "victim.txt";
  kiv::test_support::write_text(victim, "keep");
  fs::create_directories(out / "g");
  // A link planted where an entry lands, and a link folder on an entry's way.
  if (!kiv::test_support::make_symlink(victim, out / "g" / "asset") ||
      !kiv::test_support::make_symlink(dir.path(), out / "planted")) {
    // Creating symbolic links can need a special privilege on Windows, so the test is skipped
    // where they cannot be made.
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // Link entries carry a target but no data. Each is written as an empty regular file and its
  // target is dropped, so "g/hard" does not become a second name of "g/link".
  write_unity_package(package, {
                                   PackageEntry{"g/link", "", PackageEntry::Type::Symlink, "/etc/passwd"},
                                   PackageEntry{"g/hard", "", PackageEntry::Type::Hardlink, "g/link"},
                                   PackageEntry{"g/asset", "new"},
                               });
  auto r = extract_unity_package(package, out);
  ASSERT_TRUE(r) << r.error().to_string();
  // symlink_status looks at the entry itself. A plain is_regular_file on the path would follow a
  // link and could report the file behind it.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "g/link")));
  EXPECT_EQ(read_text(out / "g/link"), "");
  EXPECT_EQ(read_text(out / "g/hard"), "");
  // The planted link was replaced by a file of its own. Had it been opened for writing, "new"
  // would have ended up in the victim file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "g/asset")));
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_EQ(read_text(out / "manifest.sha256"),
            line("", "g/link") + line("", "g/hard") + line("new", "g/asset"));

  // Here the link is a folder on the way to the entry. This fails the extraction instead of
  // skipping the entry, and the file would otherwise have landed directly in the temporary folder.
  write_unity_package(package, {PackageEntry{"planted/escaped.txt", "x"}});
  EXPECT_FALSE(extract_unity_package(package, out));
  EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
}

TEST_F(UnityPackageExtraction, FoldersOnlyGiveAManifestOfOneLineFeed) {
  write_unity_package(package, {PackageEntry{"g/", "", PackageEntry::Type::Directory},
                                PackageEntry{"g/sub/", "", PackageEntry::Type::Directory}});
  auto r = extract_unity_package(package, out);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->empty());
  // Without file entries the manifest is still written and holds a single line feed, so it is not
  // an empty file.
  EXPECT_EQ(read_text(out / "manifest.sha256"), "\n");
  EXPECT_TRUE(fs::is_directory(out / "g/sub"));
}

TEST_F(UnityPackageExtraction, RefusesAnythingButGzipCompressedTar) {
  // The false turns compression off, which leaves a tar that is valid in itself. It is refused for
  // the missing gzip layer alone.
  write_unity_package(package, asset_entries("g", "Assets/a.mat"), PackageOptions{TarDialect::Pax, false});
  auto plain = extract_unity_package(package, out);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, kiv::project_manager::IoErrorKind::InvalidData);

  kiv::test_support::write_text(package, "PK\x03\x04 not a tar at all");
  auto zip = extract_unity_package(package, out);
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().kind, kiv::project_manager::IoErrorKind::InvalidData);

  // A missing file is reported with the system's error number, which sets it apart from a file
  // that exists but has the wrong format.
  auto missing = extract_unity_package(dir.path() / "gone.unitypackage", out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error, ENOENT);
  // Checked once for all three attempts, as none of them may create the output folder.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(UnityPackageExtraction, TruncatedArchiveFailsAndLeavesNoNewManifest) {
  write_unity_package(package, asset_entries("g", "Assets/a.mat", std::string(200000, 'z')));
  const auto size = fs::file_size(package);
  // Keeps half of the compressed bytes, so the gzip stream breaks off before its end. The reader
  // has to report that and not take what it has unpacked so far for the whole package.
  fs::resize_file(package, size / 2);
  auto r = extract_unity_package(package, out);
  ASSERT_FALSE(r);
  // A manifest must not describe an incomplete extraction. The check covers the manifest only and
  // says nothing about other files.
  EXPECT_FALSE(fs::exists(out / "manifest.sha256"));
}

TEST_F(UnityPackageExtraction, LimitsEndAnExtractionThatUnpacksTooMuch) {
  write_unity_package(package, {PackageEntry{"g/a", std::string(1000, 'a')},
                                PackageEntry{"g/b", std::string(1000, 'b')}});
  // The entries unpack to 1,000 bytes each. The first fits within 1,500 and the second brings the
  // total to 2,000, while the entry limit of 10 is not reached, so the byte limit is what ends
  // this run.
  auto bytes = extract_unity_package(package, out, {.max_entries = 10, .max_total_bytes = 1500});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, kiv::project_manager::IoErrorKind::InvalidData);
  // The reverse case: 2,000 bytes are far below 1,048,576, but the second entry exceeds the limit
  // of one.
  auto entries = extract_unity_package(package, out, {.max_entries = 1, .max_total_bytes = 1 << 20});
  ASSERT_FALSE(entries);
  EXPECT_FALSE(fs::exists(out / "manifest.sha256"));
}

TEST(UnityPackageRemoval, RemovesListedFoldersWithoutFollowingLinks) {
  TempDir dir;
  const fs::path kept = dir.path() / "kept";
  kiv::test_support::write_text(kept / "file", "x");
  const fs::path doomed = dir.path() / "doomed";
  kiv::test_support::write_text(doomed / "a/b", "x");
  // The link sits inside the folder to be removed and leads to one that must survive. Removal has
  // to delete the link itself, not what lies behind it.
  if (!kiv::test_support::make_symlink(kept, doomed / "link")) {
    GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  }
  // The folder that does not exist comes first, so the test also shows that it does not keep the
  // next one from being removed.
  std::vector<kiv::unity_bridge::ExtractedFolder> folders{{dir.path() / "missing", 1}, {doomed, 0}};
  kiv::unity_bridge::remove_extracted_folders(folders);
  // The function empties the caller's list, so a second call with the same list would have nothing
  // left to remove.
  EXPECT_TRUE(folders.empty());
  EXPECT_FALSE(fs::exists(doomed));
  EXPECT_EQ(read_text(kept / "file"), "x");
}

}  // namespace unity_package_test
